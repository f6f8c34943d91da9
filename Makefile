# Build, test and demo the package from a plain checkout.
#   make test   install dependencies and the package, run the test suite
#   make demo   the example case from files to a likelihood ratio, a plot and a case report
#   make vignettes  the built vignettes into the installed package (part of every install;
#                   cached by a hash of the sources, see tools/vignettes.R)
#   make app    the analyst's app on the shipped example, at http://127.0.0.1:$(APP_PORT)
#   make check  build the tarball with the vignette, R CMD check --as-cran on it
#   make bench       speed against a baseline revision (BASELINE=<rev>); not part of test
#   make bench-fast  allele-wise steps, replicates and threads against a baseline (FAST_BASELINE=<rev>)
#   make bench-scheduler  a 200-profile study sequential, multisession and on a one-node Slurm
#   make fuzz        long fuzz run over the native entry points (FUZZ_CASES, FUZZ_SECONDS, FUZZ_SEED)
#   make check-asan  test suite and a fuzz run with AddressSanitizer + UBSan
#   make valgrind    valgrind memcheck over the test suite and in-process fuzz cases
#   make libfuzzer   coverage-guided fuzzing of loglikgammaC (LIBFUZZER_SECONDS)
R       ?= R
RSCRIPT ?= Rscript
LIB     := $(CURDIR)/lib
export R_LIBS := $(LIB):$(R_LIBS)

.PHONY: deps install vignettes test demo check clean bench bench-chains bench-fast fuzz check-asan valgrind libfuzzer

deps:
	@bash tools/install-deps.sh

install: deps
	@mkdir -p $(LIB)
	MAKEFLAGS=-j4 $(R) CMD INSTALL --preclean --no-multiarch -l $(LIB) . >$(LIB)/install.log 2>&1 || \
	  { cat $(LIB)/install.log; exit 1; }
	@$(RSCRIPT) tools/vignettes.R $(LIB) 2>$(LIB)/vignettes.log || { cat $(LIB)/vignettes.log; exit 1; }

# vignette("case-to-lr", package = "peakgamma") after any install; this
# target only repeats that step.
vignettes:
	@$(RSCRIPT) tools/vignettes.R $(LIB)

test: install
	$(RSCRIPT) tools/run-tests.R

demo: install
	$(RSCRIPT) tools/demo.R

# Without network: the CRAN incoming checks (which look the package up on
# CRAN) and the check of the system clock against a time server are off.
# With --as-cran, R CMD check wants qpdf as soon as the package has built
# documentation (the vignette), even without any PDF.
check: deps
	rm -rf out && mkdir -p out
	@command -v qpdf >/dev/null 2>&1 || \
	  echo "note: qpdf is not installed; R CMD check --as-cran will warn that it is needed"
	cd out && $(R) CMD build .. && \
	  _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_=false \
	  _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
	  $(R) CMD check --as-cran --no-manual peakgamma_*.tar.gz

# The benchmarks' baseline revisions: empty takes the default of each, set
# in bench_baselines of bench/builds.R (their only home).
BASELINE        ?=
CHAINS_BASELINE ?=
FAST_BASELINE   ?=
BENCH_SECONDS   ?= 3

# Enumeration engine against a baseline revision (S1-S3), then the allele-wise
# sum against enumeration (S3-S5).
bench: install
	$(RSCRIPT) bench/bench.R "$(BASELINE)" $(BENCH_SECONDS)
	$(RSCRIPT) bench/bench-allelesum.R $(LIB)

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

# Timings of the allele-wise sum (scenarios S3 to S5) against enumeration.
.PHONY: bench-allelesum
bench-allelesum: install
	$(RSCRIPT) bench/bench-allelesum.R $(LIB)

# The example case's microvariant markers (stutter chains) against the
# revision before the allele-wise sum covered them.
CHAINS_LIMIT    ?= 300

bench-chains: deps
	$(RSCRIPT) bench/bench-chains.R "$(CHAINS_BASELINE)" $(BENCH_SECONDS) $(CHAINS_LIMIT)

# The allele-wise sum's steps, replicates with drop-in and threads inside a
# marker, against the revision before doubles and drop-in patterns.
FAST_LIMIT    ?= 300

bench-fast: deps
	$(RSCRIPT) bench/bench-fast.R "$(FAST_BASELINE)" $(BENCH_SECONDS) $(FAST_LIMIT)

# The analyst's app (run_app()) on the shipped GlobalFiler example, listening
# on 127.0.0.1 only; Ctrl-C stops it.
APP_PORT ?= 8080

.PHONY: app
app: install
	APP_PORT=$(APP_PORT) $(RSCRIPT) -e 'peakgamma::run_app(port = as.integer(Sys.getenv("APP_PORT")), launch_browser = FALSE)'

# A 200-profile study sequentially, on 4 and 8 multisession workers and on a
# one-node Slurm cluster of this machine with 4 and 8 job slots (started and
# stopped here; needs tools/install-scheduler.sh).
.PHONY: bench-scheduler
bench-scheduler: install
	@set -e; export PEAKGAMMA_SLURM_DIR=$$(mktemp -d /tmp/peakgamma-bench-slurm.XXXXXX); \
	  trap 'bash tools/slurm-stop.sh' EXIT; eval "$$(bash tools/slurm-start.sh)"; \
	  $(RSCRIPT) bench/bench-scheduler.R $(LIB)
