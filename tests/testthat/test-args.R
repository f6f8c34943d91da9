# The check of the packed arguments' layout.

test_that("the layout check applies the rules of the native argument reader", {
  peaks <- data.frame(replicate = 1, marker = c("TH01", "TH01", "TPOX"),
                      allele = c("6", "7", "8"), height = c(500, 400, 900))
  freqs <- data.frame(marker = c("TH01", "TH01", "TPOX", "TPOX"),
                      allele = c("6", "7", "8", "11"), frequency = c(0.6, 0.38, 0.6, 0.38))
  model <- build_model(read_case(peaks, NULL, freqs), hypothesis(1))
  check <- peakgamma:::check_loglik_args
  profile <- peakgamma:::profile_loglik
  expect_silent(check(model$args))
  # (Armadillo also prints its index errors on the console.)
  error_of <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)
  # What the reader refuses, the check refuses with the reader's message.
  refused <- list(
    list(function(a) { a$nA[2] <- 5L; a }, "marker 2: the slice of 'stutterIdx' lies outside"),
    list(function(a) { a$stutterIdx[1] <- 7L; a },
         "marker 1: stutter index 7 of allele 1 is beyond the marker's 3 alleles"),
    list(function(a) { a$param <- 1; a }, "'param' needs nC \\+ 3 entries \\(4\\), has 1"),
    list(function(a) { a$nC <- 1.5; a }, "'nC' must be an integer vector"),
    list(function(a) { a$genoProb <- a$genoProb[-1]; a },
         "marker 2: the slice of 'genoProb' lies outside"),
    list(function(a) { a$fst <- NULL; a }, "argument 'fst' is missing")
  )
  for (cs in refused) {
    a <- cs[[1]](model$args)
    expect_error(check(a), cs[[2]])
    expect_identical(error_of(check(a)), error_of(profile(a)))
    expect_identical(error_of(profile(a, "enumerate")), error_of(profile(a)))
  }
  # Index values inside a slice are the engines' to check, as they evaluate:
  # the call stops with an error naming the marker.
  at_evaluation <- list(
    list(function(a) { a$peakAllele[1] <- 9L; a }, "marker 1: Mat::elem\\(\\): index out of bounds"),
    list(function(a) { a$knownGeno[2] <- 99L; a }, "marker 2: Mat::row\\(\\): index out of bounds")
  )
  for (cs in at_evaluation) {
    a <- cs[[1]](model$args)
    expect_silent(check(a))
    for (engine in c("auto", "enumerate")) expect_match(error_of(profile(a, engine)), cs[[2]])
  }
  # What the reader accepts is evaluated as the model's own arguments are,
  # by each engine (the engines agree to the rounding of their special
  # functions).
  want <- profile(model$args)
  want_enumerated <- profile(model$args, "enumerate")
  expect_equal(want_enumerated, want, tolerance = 1e-12)
  accepted <- list(function(a) { a$param <- c(a$param, 7); a },
                   function(a) rev(a))
  for (change in accepted) {
    a <- change(model$args)
    expect_silent(check(a))
    expect_identical(profile(a, "enumerate"), want_enumerated)
    expect_identical(profile(a), want)
  }
})
