# Simulation and fitting on simulated cases.

kit <- names(read_frequencies(freq_file))

test_that("a high-template simulated profile fits back to its proportions", {
  refs <- draw_references(c("A", "B"), kit, seed = 3)
  peaks <- simulate_peaks(refs, c("A", "B"), mixture = c(0.7, 0.3), mean = 3000,
                          cv = 0.15, slope = 0.998, replicates = 2, seed = 4)
  expect_named(peaks, c("replicate", "marker", "allele", "height", "size"))
  # Seeded: the same draw again, and the caller's random stream untouched.
  set.seed(99)
  before <- runif(1)
  set.seed(99)
  again <- simulate_peaks(refs, c("A", "B"), mixture = c(0.7, 0.3), mean = 3000,
                          cv = 0.15, slope = 0.998, replicates = 2, seed = 4)
  expect_identical(again, peaks)
  expect_identical(runif(1), before)
  expect_true(all(peaks$height >= 50))
  case <- read_case(peaks, NULL, freq_file)
  fit <- fit_hypothesis(case, hypothesis(2, model_stutter = FALSE, drop_in_prob = 0.01),
                        starts = 2, seed = 1, progress = FALSE)
  expect_identical(fit$convergence$code, 0L)
  expect_lt(max(abs(fit$estimate$mixture - c(0.7, 0.3))), 0.04)
  expect_equal(fit$estimate$mean, 3000, tolerance = 0.2)
  expect_equal(fit$estimate$slope, 0.998, tolerance = 0.002)
  expect_true(all(is.finite(unlist(fit$se[c("mixture", "mean", "cv", "slope")]))))
  expect_true(is.na(fit$se$stutter))
  # Without stutter in the model, R's model functions leave it out.
  expect_named(coef(fit), c("mixture.U1", "mixture.U2", "mean", "cv", "slope"))
  expect_identical(attr(logLik(fit), "df"), 4L)
  expect_equal(sqrt(diag(vcov(fit))),
               unlist(fit$se[c("mixture", "mean", "cv", "slope")], use.names = FALSE),
               ignore_attr = TRUE)
  # The maximum is the log-likelihood at the estimate, through loglik().
  e <- fit$estimate
  expect_equal(loglik(fit$model, mixture = unname(e$mixture), mean = e$mean, cv = e$cv,
                      slope = e$slope), fit$loglik, tolerance = 1e-10)
})

test_that("a single-source profile fits with one contributor", {
  refs <- draw_references("A", markers6, seed = 9)
  peaks <- simulate_peaks(refs, "A", mixture = 1, mean = 1200, cv = 0.2, stutter = 0.08,
                          replicates = 2, seed = 10)
  fit <- fit_hypothesis(read_case(peaks, refs, freq_file), hypothesis(1, "A"),
                        starts = 1, progress = FALSE)
  expect_equal(unname(fit$estimate$mixture), 1)
  expect_equal(fit$estimate$mean, 1200, tolerance = 0.25)
  expect_equal(fit$estimate$stutter, 0.08, tolerance = 0.5)
  expect_identical(nrow(deconvolve(fit)$markers[[1]]$combinations), 1L)
})

test_that("an impossible hypothesis has log-likelihood -Inf and names its markers", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  # Without drop-in or stutter the suspect (TH01 7/9.3) cannot leave the
  # peak at 6.
  hyp <- hypothesis(1, "suspect", drop_in_prob = 0, model_stutter = FALSE)
  expect_warning(fit <- fit_hypothesis(case, hyp, starts = 2, progress = FALSE),
                 "no genotype combination of its 1 contributor explains the peaks at TH01 ",
                 class = "peakgamma_impossible")
  expect_identical(fit$loglik, -Inf)
  expect_identical(fit$impossible, "TH01")
  expect_true(all(is.na(unlist(fit$estimate))))
  expect_false(fit$converged)
  expect_match(fit$starts$status, "^failed: the likelihood is 0 at the start$")
  out <- capture.output(print(fit))
  expect_match(out[1], "log-likelihood -Inf \\(2 starts, .*, no estimate\\)$")
  expect_match(out, "drop-in probability is 0", all = FALSE)
  # No number of 300 digits, and no start passed off as an estimate.
  expect_false(any(grepl("[0-9]{20}", c(out, capture.output(print(summary(fit)))))))
  expect_error(deconvolve(fit), "nothing to deconvolve: .* explains the peaks at TH01")
  expect_warning(v <- vcov(fit), "no covariance: the hypothesis is impossible")
  expect_true(all(is.na(v)))
})

test_that("errors and time limits inside the fit reach the caller", {
  case <- read_case(example_file("example-peaks.csv"), example_file("example-references.csv"),
                    freq_file)
  hyp <- hypothesis(3, c("victim", "suspect"))
  on.exit(setTimeLimit(elapsed = Inf), add = TRUE)
  expect_error({
    setTimeLimit(elapsed = 0.05, transient = TRUE)
    fit_hypothesis(case, hyp, progress = FALSE)
  }, "time limit")
  setTimeLimit(elapsed = Inf)
  # An engine that fails after its first evaluations: the error, not an
  # impossible point.
  calls <- new.env()
  calls$n <- 0
  suppressMessages(trace("profile_loglik_points", where = asNamespace("peakgamma"),
                         print = FALSE, tracer = function() {
                           calls$n <- calls$n + 1
                           if (calls$n > 3) stop("the engine broke down")
                         }))
  on.exit(suppressMessages(untrace("profile_loglik_points",
                                   where = asNamespace("peakgamma"))), add = TRUE)
  expect_error(fit_hypothesis(case, hyp, starts = 1, progress = FALSE),
               "the engine broke down")
})

test_that("fits without data are errors", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  expect_error(fit_hypothesis(case, hypothesis(2, threshold = 1000), progress = FALSE),
               "no peak reaches the detection threshold \\(1000\\) .*do not inform the parameters")
  # read_case() keeps no empty case; one emptied by hand is refused too.
  none <- read_case(small_peaks, NULL, small_freqs)
  none$markers <- character(0)
  none$peaks <- none$peaks[0, ]
  expect_error(fit_hypothesis(none, hypothesis(1), progress = FALSE),
               "the case has no markers: there is nothing to fit")
})

test_that("the fit's control arguments are checked before any work, naming the argument", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  h <- hypothesis(2)
  bad <- list(
    list(list(starts = 2.5), "starts must be a whole number, at least 1 and at most 1000, got 2.5"),
    list(list(starts = 1e10), "starts must be a whole number, at least 1 and at most 1000"),
    list(list(seed = "x"), "seed must be a whole number, got 'x'"),
    list(list(maxit = -1), "maxit must be a whole number, at least 0, got -1"),
    list(list(hessian = NA), "hessian must be TRUE or FALSE, got NA"),
    list(list(progress = "no"), "progress must be TRUE or FALSE, got 'no'"))
  for (b in bad) {
    expect_error(do.call(fit_hypothesis, c(list(case, h), b[[1]])), b[[2]], fixed = TRUE)
    if (is.null(b[[1]]$maxit)) {
      expect_error(do.call(likelihood_ratio, c(list(case, h, h), b[[1]])), b[[2]], fixed = TRUE)
    }
  }
})

test_that("the fit does not depend on the unit of the heights", {
  peaks <- read_peaks(example_file("example-peaks.csv"))
  lr_at <- function(k) {
    p <- peaks
    p$height <- p$height * k
    case <- read_case(p, example_file("example-references.csv"), freq_file,
                      markers = c("D8S1179", "TH01", "FGA"))
    hyp <- function(...) hypothesis(..., threshold = 50 * k, drop_in_rate = 0.01 / k)
    lr <- likelihood_ratio(case, hyp(3, c("victim", "suspect")), hyp(3, "victim"),
                           starts = 1, hessian = FALSE, progress = FALSE)
    c(lr$log10_lr, lr$hp$estimate$mean / k)
  }
  # The same LR and mean, within the optimiser's tolerance.
  at1 <- lr_at(1)
  for (k in c(0.001, 1000)) {
    at_k <- lr_at(k)
    expect_lt(abs(at_k[1] - at1[1]), 1e-4)
    expect_equal(at_k[2], at1[2], tolerance = 1e-3)
  }
})

test_that("an estimate at a bound is a warning and has no standard errors", {
  refs <- draw_references("A", c("TH01", "TPOX", "vWA"), seed = 9)
  peaks <- simulate_peaks(refs, "A", mixture = 1, mean = 1200, cv = 0.003, seed = 10)
  case <- read_case(peaks, refs, freq_file)
  # The optimiser may also report that its line search ended against the
  # bound; the bound is what must be said.
  warned <- character()
  fit <- withCallingHandlers(
    fit_hypothesis(case, hypothesis(1, "A", model_stutter = FALSE), starts = 1, progress = FALSE),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_match(warned, "the estimate of cv \\(0.02\\) is at the bound of its range \\[0.02, 2\\]",
               all = FALSE)
  expect_identical(fit$at_bound, "cv")
  expect_identical(fit$bounds$cv, c(0.02, 2))
  expect_true(all(is.na(unlist(fit$se))))
  s <- capture.output(print(summary(fit)))
  expect_match(s, "^note: no standard errors: the estimate of cv is at its bound$", all = FALSE)
  expect_match(s, "^ *cv +0.02000 +NA$", all = FALSE)
})

# Mixtures where a single random start used to end with the suspect, the
# major contributor, in a minor role: two persons (log10 LR about -4 to -7
# instead of +7), three (0 instead of +5.9).

test_that("tied and vanishing proportions are noted", {
  refs <- draw_references(c("A", "B"), markers6, seed = 3)
  peaks <- simulate_peaks(refs, "A", mixture = 1, mean = 1500, cv = 0.2, seed = 4)
  case <- read_case(peaks, refs, freq_file, unseen = "merge")
  fit <- fit_hypothesis(case, hypothesis(2, "A", model_stutter = FALSE), starts = 1,
                        progress = FALSE)
  expect_match(fit$notes, "the proportion of U1 is near 0 .*consider one fewer")
  # Near the edge the Hessian may be singular: then no standard errors, and
  # the reason.
  if (is.null(fit$se_note)) {
    expect_true(all(is.finite(unlist(fit$se[c("mean", "cv", "slope")]))))
  } else {
    expect_match(fit$se_note, "not negative definite at the estimate")
    expect_true(all(is.na(unlist(fit$se))))
  }
  expect_match(capture.output(print(summary(fit))), "^note: the proportion of U1 is near 0",
               all = FALSE)
  mixture <- c(victim = 0.2, U1 = 0.4, U2 = 0.4, U3 = 0.1, U4 = 0.1 - 1e-7)
  tie_text <- paste0("have tied proportions (%s) at the maximum, and searches from untied ",
                     "neighbours came back to the tie: they are exchangeable there, not a ",
                     "failed fit")
  expect_identical(peakgamma:::proportion_notes(mixture, 1),
                   c(paste("U1 and U2", sprintf(tie_text, "0.4")),
                     paste("U3 and U4", sprintf(tie_text, "0.1"))))
})

test_that("a line search that ends at a stationary point is convergence, elsewhere not", {
  box <- list(lower = c(-1, -1), upper = c(1, 1))
  stopped <- function(par) list(par = par, value = 1, convergence = 52L,
                                message = "ERROR: ABNORMAL_TERMINATION_IN_LNSRCH")
  flat <- function(x) c(1e-4, -1e-4)
  steep <- function(x) c(0.5, 0)
  expect_identical(peakgamma:::settle(stopped(c(0, 0)), flat, box, c(1, 1))$convergence, 0L)
  expect_identical(peakgamma:::settle(stopped(c(0, 0)), steep, box, c(1, 1))$convergence, 52L)
  # On the optimiser's scale; and a gradient pushing against a bound is no slope.
  expect_identical(peakgamma:::settle(stopped(c(0, 0)), steep, box, c(0.01, 1))$convergence, 0L)
  expect_identical(peakgamma:::settle(stopped(c(-1, 0)), steep, box, c(1, 1))$convergence, 0L)
})

test_that("a stutter proportion the data leave flat is said to be no estimate", {
  # D1S1656 with 15.3 listed, whose half back product (15.1) is listed too,
  # but nobody's 15.3 is seen: the half back proportion changes nothing.
  # At SE33 the half back product of 19 has a peak (18.2): it is informed.
  peaks <- data.frame(
    replicate = 1L,
    marker = rep(c("D1S1656", "SE33"), c(4, 5)),
    allele = c("11", "12", "13", "14", "18.2", "19", "20", "21", "18"),
    height = c(60, 900, 750, 820, 85, 880, 700, 810, 70))
  refs <- data.frame(person = "victim", marker = c("D1S1656", "SE33"),
                     allele1 = c("12", "19"), allele2 = c("13", "20"))
  freqs <- data.frame(
    marker = rep(c("D1S1656", "SE33"), c(7, 6)),
    allele = c("11", "12", "13", "14", "15", "15.1", "15.3",
               "18", "18.2", "19", "20", "21", "22"),
    frequency = c(0.1, 0.15, 0.2, 0.25, 0.15, 0.01, 0.14,
                  0.15, 0.05, 0.2, 0.25, 0.25, 0.1))
  read <- function(markers) {
    keep <- function(d) d[d$marker %in% markers, , drop = FALSE]
    suppressMessages(suppressWarnings(read_case(keep(peaks), keep(refs), keep(freqs),
                                                unseen = "each")))
  }
  hyp <- hypothesis(2, "victim", stutter = c("back", "half_back"))
  notes_of <- function(case) {
    suppressWarnings(fit_hypothesis(case, hyp, starts = 1, hessian = FALSE, progress = FALSE))$notes
  }
  flat <- notes_of(read("D1S1656"))
  expect_match(flat, paste0("^the data do not inform stutter_half_back \\(half back stutter\\): ",
                            "the log-likelihood changes by less than 1e-06 between 1e-06 and .*",
                            "not an estimate; hold it with fixed = or leave \"half_back\" out of ",
                            "hypothesis\\(stutter = \\)$"), all = FALSE)
  expect_false(any(grepl("do not inform", notes_of(read(c("D1S1656", "SE33"))))))
})
