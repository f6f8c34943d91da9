# Long fuzz run over the native entry points, against the installed package.
# Run from the repository root:
#   Rscript tools/fuzz.R [cases] [seconds] [seed] [jobs]
# Defaults: 60000 cases (two calls each), at most 900 s, seed 1, 8 jobs.
# Prints the outcome of every class of input and each problem found, with
# the seed that reproduces it: in R, from the repository root,
# source("tests/testthat/fuzz-driver.R") and run fuzz_make_case(<seed>)$run().
# Exits non-zero when a problem is found.
args <- commandArgs(TRUE)
num <- function(i, default) if (length(args) >= i) as.numeric(args[i]) else default
suppressPackageStartupMessages(library(peakgamma))
driver <- normalizePath("tests/testthat/fuzz-driver.R", mustWork = TRUE)
source(driver)
mem <- if (grepl("asan", Sys.getenv("LD_PRELOAD"))) NULL else 4000
s <- fuzz_run(seed = as.integer(num(3, 1)), calls = as.integer(num(1, 60000)),
              seconds = num(2, 900), batch = 1000L, jobs = as.integer(num(4, 8)),
              timeout = 600, driver = driver, mem_limit_mb = mem,
              out_dir = file.path(tempdir(), "fuzz"))
fuzz_print(s)
quit(status = if (length(s$problems) > 0) 1 else 0)
