# Runs the package's testthat suite against the installed package and ends
# with one summary line "N passed, N failed". Exits non-zero on any failure.
suppressPackageStartupMessages(library(testthat))
res <- test_dir("tests/testthat", package = "peakgamma",
                load_package = "installed", reporter = "progress",
                stop_on_failure = FALSE)
df <- as.data.frame(res)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
