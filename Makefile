# Build, test and demo the package from a plain checkout.
#   make test   install dependencies and the package, run the test suite
#   make demo   evaluate the shipped example profile
#   make check  R CMD check on the built tarball
#   make fuzz        long fuzz run over the native entry points (FUZZ_CASES, FUZZ_SECONDS, FUZZ_SEED)
#   make check-asan  test suite and a fuzz run with AddressSanitizer + UBSan
#   make valgrind    valgrind memcheck over the test suite and in-process fuzz cases
#   make libfuzzer   coverage-guided fuzzing of loglikgammaC (LIBFUZZER_SECONDS)
R       ?= R
RSCRIPT ?= Rscript
LIB     := $(CURDIR)/lib
export R_LIBS := $(LIB):$(R_LIBS)

.PHONY: deps install test demo check clean fuzz check-asan valgrind libfuzzer

deps:
	@bash tools/install-deps.sh

install: deps
	@mkdir -p $(LIB)
	MAKEFLAGS=-j4 $(R) CMD INSTALL --preclean --no-multiarch -l $(LIB) . >$(LIB)/install.log 2>&1 || \
	  { cat $(LIB)/install.log; exit 1; }

test: install
	$(RSCRIPT) tools/run-tests.R

demo: install
	$(RSCRIPT) tools/demo.R

check: deps
	rm -rf out && mkdir -p out
	cd out && $(R) CMD build --no-build-vignettes .. && \
	  _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --no-manual peakgamma_*.tar.gz

FUZZ_CASES   ?= 60000
FUZZ_SECONDS ?= 1200
FUZZ_SEED    ?= 1
FUZZ_JOBS    ?= 8

fuzz: install
	$(RSCRIPT) tools/fuzz.R $(FUZZ_CASES) $(FUZZ_SECONDS) $(FUZZ_SEED) $(FUZZ_JOBS)

check-asan: deps
	bash tools/check-asan.sh

valgrind: install
	bash tools/valgrind.sh

LIBFUZZER_SECONDS ?= 300

libfuzzer: deps
	bash tools/libfuzzer.sh $(LIBFUZZER_SECONDS)

clean:
	rm -rf $(LIB) out src/*.o src/*.so
