# Run by tools/valgrind.sh inside R under valgrind: the test suite, then fuzz
# cases in this same process (the suite's own fuzz run uses child processes,
# which valgrind does not follow).
suppressPackageStartupMessages({ library(testthat); library(peakgamma) })
res <- as.data.frame(test_dir("tests/testthat", package = "peakgamma",
                              load_package = "installed", reporter = "summary",
                              stop_on_failure = FALSE))
cat(sprintf("%d passed, %d failed\n", sum(res$passed), sum(res$failed) + sum(res$error)))
source("tests/testthat/fuzz-driver.R")
n <- as.integer(Sys.getenv("PEAKGAMMA_VALGRIND_FUZZ", "1500"))
b <- fuzz_batch(seed = 11L, first = 1L, n = n)
cat(sprintf("fuzz in-process: %d cases, %d problems\n", b$cases, length(b$problems)))
for (p in b$problems) cat("PROBLEM", p$case_seed, p$problem, "\n")
quit(status = if (sum(res$failed) + sum(res$error) + length(b$problems) > 0) 1 else 0)
