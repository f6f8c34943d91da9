# A short seeded fuzz run over the native entry points (the long run is
# `make fuzz`): extreme but layout-consistent inputs to .C, and broken
# layouts to the entries that check them.  Each batch runs in a child R
# process, so a crash shows up here as a reported problem, not as a dead R.

test_that("extreme inputs give numbers or clear R errors, never a crash", {
  driver <- test_path("fuzz-driver.R")
  fz <- new.env()
  sys.source(driver, envir = fz)
  # Under AddressSanitizer the children cannot run with an address-space limit.
  mem <- if (grepl("asan", Sys.getenv("LD_PRELOAD"))) NULL else 4000
  calls <- as.integer(Sys.getenv("PEAKGAMMA_FUZZ_CASES", "3000"))
  s <- fz$fuzz_run(seed = 20261222L, calls = calls, seconds = 20, batch = 750L,
                   jobs = 2L, timeout = 300, driver = driver, mem_limit_mb = mem)
  problems <- vapply(s$problems, function(p) {
    sprintf("[%s] fuzz_make_case(%d): %s", p$generator, p$case_seed, p$problem)
  }, character(1))
  expect_identical(problems, character(0))
  expect_gt(s$cases, 0)
  # The run reaches both kinds of outcome through every entry point.
  out <- names(s$outcomes)
  for (g in names(fz$fuzz_generators)) {
    expect_true(any(startsWith(out, paste(g, "value:"))), info = g)
    expect_true(any(startsWith(out, paste(g, "error:"))), info = g)
  }
})
