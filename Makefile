# Build, test and demo the package from a plain checkout.
#   make test   install dependencies and the package, run the test suite
#   make demo   evaluate the shipped example profile
#   make check  R CMD check on the built tarball
R       ?= R
RSCRIPT ?= Rscript
LIB     := $(CURDIR)/lib
export R_LIBS := $(LIB):$(R_LIBS)

.PHONY: deps install test demo check clean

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

clean:
	rm -rf $(LIB) out src/*.o src/*.so

# Timings of the allele-wise sum (scenarios S3 to S5) against enumeration.
.PHONY: bench-allelesum
bench-allelesum: install
	$(RSCRIPT) bench/bench-allelesum.R $(LIB)
