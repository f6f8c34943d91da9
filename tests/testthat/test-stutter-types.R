# Stutter types beyond back stutter: their targets, the calibration's
# expectations, and both engines against the independent evaluation.

test_that("each stutter type has the target its name says", {
  cases <- list(
    list("back", 4, c("10", "9.3", "0", "X"), c("9", "8.3", NA, NA)),
    list("forward", 4, c("10", "9.3"), c("11", "10.3")),
    list("double_back", 4, c("10", "9.3", "1"), c("8", "7.3", NA)),
    list("half_back", 4, c("10", "9.3", "9.1", "9.2"), c("9.2", "9.1", "8.3", "9")),
    list("half_back", 3, c("15", "15.1"), c("14.1", "14.2"))
  )
  for (cs in cases) {
    expect_identical(peakgamma:::stutter_target(cs[[3]], cs[[1]], cs[[2]]), cs[[4]],
                     label = paste(cs[[1]], cs[[2]]))
  }
})

# A calibration as a lab's table would give it.
hand_calibration <- function(...) {
  structure(data.frame(..., stringsAsFactors = FALSE),
            class = c("pg_stutter_calibration", "data.frame"), source = "test")
}

test_that("a calibration gives each allele its expectation, 1 where it has no row", {
  cal <- hand_calibration(marker = c("TH01", "TH01"), type = c("back", "forward"),
                          intercept = c(-0.5, 0.2), slope = c(0.1, 0), se_intercept = 0.01,
                          se_slope = 0.001)
  e <- peakgamma:::stutter_expectation
  expect_equal(e(cal, "TH01", c("6", "9.3", "rest"), "back"), c(0.1, 0.43, 1))
  expect_equal(e(cal, "TH01", c("4", "5"), "back"), c(0, 0))  # negative: 0
  expect_equal(e(cal, "TH01", "6", "forward"), 0.2)
  expect_equal(e(cal, "TPOX", "8", "back"), 1)
  expect_equal(e(cal, "TH01", "8", "double_back"), 1)
  expect_equal(e(NULL, "TH01", c("6", "7"), "back"), c(1, 1))
  expect_error(hypothesis(2, stutter_calibration = data.frame(marker = "TH01")),
               "stutter_calibration must be a stutter calibration")
  expect_error(hypothesis(2, stutter = c("back", "sideways")),
               "stutter must be a character vector of distinct stutter types")
})

# Two replicates at TH01 and SE33 (a half back stutter marker) and D1S1656,
# with peaks at forward, double back and half back positions.
stutter_case <- function() {
  peaks <- data.frame(
    replicate = rep(1:2, c(13, 12)),
    marker = c(rep("TH01", 5), rep("SE33", 5), rep("D1S1656", 3),
               rep("TH01", 4), rep("SE33", 5), rep("D1S1656", 3)),
    allele = c("6", "7", "8", "9.3", "10.3", "19", "20", "21", "18.2", "18",
               "12", "13", "14",
               "6", "7", "9.3", "5", "19", "20", "21", "18.2", "17", "12", "13", "11"),
    height = c(900, 75, 60, 700, 55, 820, 90, 650, 60, 40, 1000, 110, 500,
               850, 80, 720, 52, 780, 95, 600, 70, 58, 950, 120, 65))
  refs <- data.frame(person = rep(c("victim", "suspect"), each = 3),
                     marker = rep(c("TH01", "SE33", "D1S1656"), 2),
                     allele1 = c("6", "19", "12", "9.3", "21", "14"),
                     allele2 = c("7", "20", "13", "9.3", "21", "14"))
  freqs <- data.frame(
    marker = rep(c("TH01", "SE33", "D1S1656"), c(7, 7, 6)),
    allele = c("5", "6", "7", "8", "9.3", "10", "10.3",
               "17", "18", "18.2", "19", "20", "21", "22",
               "11", "12", "13", "14", "15", "15.3"),
    frequency = c(0.02, 0.23, 0.19, 0.12, 0.3, 0.08, 0.02,
                  0.1, 0.15, 0.05, 0.2, 0.2, 0.2, 0.1,
                  0.08, 0.15, 0.2, 0.25, 0.15, 0.17))
  suppressMessages(suppressWarnings(read_case(peaks, refs, freqs, unseen = "merge")))
}

test_that("a model divides each type's expectations by their largest value at the case's alleles", {
  case <- stutter_case()
  cal <- hand_calibration(marker = c("TH01", "SE33", "SE33"), type = c("back", "back", "forward"),
                          intercept = c(0.2, 0.1, 0.02), slope = c(0.1, 0.04, 0), se_intercept = 0,
                          se_slope = 0)
  h <- hypothesis(2, "victim", stutter = c("back", "forward"), stutter_calibration = cal,
                  stutter_alleles = TRUE)
  model <- build_model(case, h)
  raw <- function(mk, t) {
    peakgamma:::stutter_expectation(cal, mk, model$markers[[mk]]$alleles, t)
  }
  # Back stutter's largest expectation at an allele whose target is listed:
  # TH01 10.3 (0.2 + 0.1 x 10.3), SE33 at most 0.1 + 0.04 x 22.
  has_back <- lapply(model$marker_data, function(md) md$stutter > 0)
  top_back <- max(unlist(lapply(names(has_back), function(mk) raw(mk, "back")[has_back[[mk]]])))
  expect_equal(model$stutter_scale[["back"]], top_back)
  expect_equal(model$stutter_scale[["double_back"]], 1)
  for (mk in names(model$marker_data)) {
    e <- model$marker_data[[mk]]$stutter_expect
    expect_equal(e[, 1], raw(mk, "back") / top_back, info = mk)
    expect_equal(e[, 2], raw(mk, "forward") / model$stutter_scale[["forward"]], info = mk)
  }
  # A fit reports the factor by which it scales the calibration.
  fit <- suppressWarnings(fit_hypothesis(case, h, starts = 1, progress = FALSE))
  expect_equal(peakgamma:::calibration_factors(fit),
               c(back = fit$estimate$stutter / top_back,
                 forward = fit$estimate$stutter_forward / model$stutter_scale[["forward"]]))
  expect_true(any(grepl("^calibration scaled by the fit: back ", capture.output(print(fit)))))
  # A type that falls on no position of the case has no estimate.
  th01 <- case
  th01$peaks <- th01$peaks[th01$peaks$marker == "TH01", ]
  th01$markers <- "TH01"
  th01$frequencies <- th01$frequencies["TH01"]
  th01$references <- th01$references[th01$references$marker == "TH01", ]
  expect_error(build_model(th01, hypothesis(2, "victim", stutter = c("back", "half_back"))),
               "half back stutter is modelled, but no marker of the case has an allele position")
  # Without a calibration there is no scale.
  expect_null(build_model(case, hypothesis(2, "victim", stutter = "back"))$stutter_scale)
})

test_that("both engines give the independent evaluation for every stutter type", {
  case <- stutter_case()
  cal <- hand_calibration(marker = c("TH01", "SE33", "SE33"), type = c("back", "back", "half_back"),
                          intercept = c(0.2, 0.1, 0.5), slope = c(0.1, 0.04, 0), se_intercept = 0,
                          se_slope = 0)
  all_types <- c("back", "forward", "double_back", "half_back")
  cases <- list(
    list(stutter = "forward"),
    list(stutter = "double_back"),
    list(stutter = "half_back"),
    list(stutter = c("back", "forward")),
    list(stutter = all_types),
    list(stutter = all_types, conditioned = "victim", fst = 0.02),
    list(stutter = all_types, conditioned = "victim",
         relative = related_to("suspect", "full sibling")),
    list(stutter = c("back", "forward"), drop_in_prob = 0, conditioned = c("victim", "suspect")),
    list(stutter = all_types, stutter_calibration = cal, conditioned = "victim"),
    list(stutter = "back", stutter_calibration = cal)
  )
  props <- list(stutter = 0.06, stutter_forward = 0.02, stutter_double_back = 0.01,
                stutter_half_back = 0.03)
  for (cs in cases) {
    n_c <- if (length(cs$conditioned) == 2) 3 else 2
    hyp <- do.call(hypothesis, c(list(n_c, stutter_alleles = TRUE), cs))
    model <- build_model(case, hyp)
    mixture <- if (n_c == 3) c(0.5, 0.3, 0.2) else c(0.65, 0.35)
    pars <- c(list(mean = 700, cv = 0.25, slope = 0.998),
              lapply(names(props), function(p) if (peakgamma:::is_modelled(hyp, p)) props[[p]] else 0))
    names(pars)[4:7] <- names(props)
    want <- do.call(ref_loglik_model, c(list(model, mixture), pars))
    label <- paste(c(cs$stutter, names(cs)[-1]), collapse = " ")
    expect_true(is.finite(want), label = label)
    for (engine in c("auto", "allelesum", "enumerate")) {
      got <- do.call(loglik, c(list(model, mixture = mixture, engine = engine), pars))
      expect_equal(got, want, tolerance = 1e-10, label = paste(label, engine))
    }
    # Every marker on the allele-wise sum when it is asked for.
    point <- peakgamma:::natural_point(model, c(list(mixture = mixture), pars))
    used <- peakgamma:::profile_loglik_call(peakgamma:::point_args(model, point), "allelesum")
    expect_true(all(used$engine == 1), label = paste(label, "on the allele-wise sum"))
  }
})

test_that("the types other than back change the likelihood where their targets are listed", {
  case <- stutter_case()
  back <- build_model(case, hypothesis(2, stutter = "back"))
  both <- build_model(case, hypothesis(2, stutter = c("back", "forward")))
  at <- function(model, forward) {
    loglik(model, mixture = c(0.6, 0.4), mean = 700, cv = 0.25, stutter = 0.06,
           stutter_forward = forward, per_marker = TRUE)
  }
  # A forward proportion of 0 is back stutter alone, to the last bit.
  expect_identical(at(both, 0), at(back, 0))
  expect_false(isTRUE(all.equal(at(both, 0.03), at(back, 0))))
  expect_error(at(back, 0.03), "does not model forward stutter: stutter_forward must be 0")
  expect_error(at(both, 0.995), "the stutter proportions must sum to less than 1")
  # Half back stutter only where the kit table marks the marker.
  half <- build_model(case, hypothesis(2, stutter = "half_back"))
  targets <- lapply(half$marker_data, function(m) m$stutter_targets[, 3])
  expect_true(all(targets$TH01 == 0))
  expect_true(any(targets$SE33 > 0))  # 19 -> 18.2
  expect_true(peakgamma:::half_back_marker("D1S1656"))
  expect_false(peakgamma:::half_back_marker("TH01"))
})

test_that("prints name the stutter types and the calibration's source", {
  cal <- hand_calibration(marker = "TH01", type = "back", intercept = 0.1, slope = 0,
                          se_intercept = 0, se_slope = 0)
  h <- hypothesis(2, stutter = c("forward", "back"), stutter_calibration = cal)
  expect_identical(h$stutter, c("back", "forward"))
  expect_match(paste(capture.output(print(h)), collapse = "\n"),
               "stutter back, forward; calibration: test$")
  expect_match(paste(capture.output(print(hypothesis(2, model_stutter = FALSE, stutter = "forward"))),
                     collapse = "\n"), "stutter forward$")
  # A fit estimates each type's proportion and names the types.
  fit <- suppressWarnings(fit_hypothesis(stutter_case(), hypothesis(2, "victim", stutter = c("back", "forward"),
                                                                     stutter_calibration = cal),
                                         starts = 1, hessian = FALSE, progress = FALSE))
  expect_true(all(c("stutter", "stutter_forward") %in% names(coef(fit))))
  expect_false("stutter_double_back" %in% names(coef(fit)))
  expect_true(fit$estimate$stutter_forward > 0)
  printed <- capture.output(print(fit))
  expect_true(any(grepl("^stutter: back, forward; calibration: test$", printed)))
  expect_true(any(grepl("stutter_forward", printed)))
  expect_false(any(grepl("stutter_half_back", printed)))
  expect_true(any(grepl("^stutter: back, forward; calibration: test$", capture.output(print(summary(fit))))))
})

test_that("deconvolution under several stutter types gives the marginals of the full listing", {
  model <- build_model(stutter_case(), hypothesis(3, "victim", stutter_alleles = TRUE,
                                                  stutter = c("back", "forward", "double_back")))
  point <- list(mixture = c(0.5, 0.3, 0.2), mean = 700, cv = 0.25, slope = 0.998, stutter = 0.06,
                stutter_forward = 0.02, stutter_double_back = 0.01, stutter_half_back = 0)
  fit <- structure(list(model = model, estimate = point, engine = "auto", threads = 1),
                   class = "pg_fit")
  summed <- deconvolve(fit)
  listed <- deconvolve(fit, top = Inf)
  for (mk in names(summed$markers)) {
    for (u in names(summed$markers[[mk]]$marginals)) {
      a <- summed$markers[[mk]]$marginals[[u]]
      b <- listed$markers[[mk]]$marginals[[u]]
      expect_equal(a$probability, b$probability[match(a$genotype, b$genotype)], tolerance = 1e-10,
                   label = paste(mk, u))
    }
  }
})

test_that("a ladder of alleles 2 bp apart under all four types is summed as the enumeration sums it", {
  # Every allele from 16 to 20.2 listed: half back stutter joins the whole
  # repeats to the .2 alleles between them, so the programme's frontier
  # grows and shrinks from step to step and its visiting order is searched.
  ladder <- c("16", "16.2", "17", "17.2", "18", "18.2", "19", "19.2", "20", "20.2")
  peaks <- data.frame(replicate = rep(1:2, c(4, 3)), marker = "SE33",
                      allele = c("17", "18.2", "19", "16.2", "17", "19", "20.2"),
                      height = c(800, 90, 650, 60, 760, 600, 55))
  refs <- data.frame(person = c("victim", "suspect"), marker = "SE33", allele1 = c("17", "18.2"),
                     allele2 = c("19", "20.2"))
  freqs <- data.frame(marker = "SE33", allele = ladder,
                      frequency = c(0.05, 0.1, 0.15, 0.05, 0.2, 0.1, 0.15, 0.05, 0.1, 0.05))
  case <- suppressMessages(suppressWarnings(read_case(peaks, refs, freqs, unseen = "each")))
  all_types <- c("back", "forward", "double_back", "half_back")
  pars <- list(mean = 700, cv = 0.25, slope = 0.998, stutter = 0.06, stutter_forward = 0.02,
               stutter_double_back = 0.01, stutter_half_back = 0.03)
  cases <- list(list(), list(fst = 0.02), list(drop_in_prob = 0),
                list(relative = related_to("suspect", "full sibling")))
  for (cs in cases) {
    hyp <- do.call(hypothesis, c(list(3, "victim", stutter_alleles = TRUE, stutter = all_types), cs))
    model <- build_model(case, hyp)
    mixture <- c(0.5, 0.3, 0.2)
    want <- do.call(ref_loglik_model, c(list(model, mixture), pars))
    label <- paste(c("ladder", names(cs)), collapse = " ")
    expect_true(is.finite(want), label = label)
    for (engine in c("allelesum", "enumerate")) {
      got <- do.call(loglik, c(list(model, mixture = mixture, engine = engine), pars))
      expect_equal(got, want, tolerance = 1e-10, label = paste(label, engine))
    }
    point <- peakgamma:::natural_point(model, c(list(mixture = mixture), pars))
    used <- peakgamma:::profile_loglik_call(peakgamma:::point_args(model, point), "allelesum")
    expect_true(all(used$engine == 1), label = paste(label, "on the allele-wise sum"))
  }
})

test_that("four unknowns under all four types on a half-repeat ladder give the independent evaluation", {
  # 17 to 19 with the .2 alleles between, two replicates: the widest step
  # carries every allele's doses at once. Every allele of the table is
  # listed (unseen = "each"), and the targets outside it are not
  # (stutter_alleles = FALSE): they would add six positions (15 to 20)
  # and 66^4 combinations to the independent evaluation.
  ladder <- c("17", "17.2", "18", "18.2", "19")
  peaks <- data.frame(replicate = rep(1:2, c(4, 3)), marker = "SE33",
                      allele = c("17", "18.2", "19", "17.2", "17", "19", "18"),
                      height = c(800, 90, 650, 60, 760, 600, 55))
  refs <- data.frame(person = "victim", marker = "SE33", allele1 = "17", allele2 = "19")
  freqs <- data.frame(marker = "SE33", allele = ladder, frequency = c(0.25, 0.1, 0.3, 0.15, 0.2))
  case <- suppressMessages(suppressWarnings(read_case(peaks, refs, freqs, unseen = "each")))
  hyp <- hypothesis(5, "victim", stutter_alleles = FALSE, fst = 0.02,
                    stutter = c("back", "forward", "double_back", "half_back"))
  model <- build_model(case, hyp)
  mixture <- c(0.4, 0.25, 0.15, 0.12, 0.08)
  pars <- list(mean = 700, cv = 0.25, slope = 0.998, stutter = 0.06, stutter_forward = 0.02,
               stutter_double_back = 0.01, stutter_half_back = 0.03)
  want <- do.call(ref_loglik_model, c(list(model, mixture), pars))
  expect_true(is.finite(want))
  got <- do.call(loglik, c(list(model, mixture = mixture, engine = "allelesum"), pars))
  expect_equal(got, want, tolerance = 1e-10)
})

test_that("SE33 of the GlobalFiler example under all four types is summed at four unknowns, not at five", {
  ex <- function(f) system.file("extdata", f, package = "peakgamma")
  case <- suppressMessages(read_case(ex("globalfiler-export-peaks.txt"), ex("globalfiler-export-references.txt"),
                                     "norway", kit = "GlobalFiler", unseen = "each", markers = "SE33"))
  all_types <- c("back", "forward", "double_back", "half_back")
  point <- list(stutter = 0.06, stutter_forward = 0.015, stutter_double_back = 0.005,
                stutter_half_back = 0.01, mean = 1500, cv = 0.22, slope = 0.997)
  args_at <- function(n_u) {
    model <- build_model(case, hypothesis(n_u + 1, "victim", drop_in_prob = 0.05, drop_in_rate = 0.01,
                                          fst = 0.01, stutter_alleles = TRUE, stutter = all_types))
    mixture <- c(0.3, rev(seq_len(n_u))) / sum(c(0.3, seq_len(n_u)))
    peakgamma:::point_args(model, peakgamma:::natural_point(model, c(list(mixture = mixture), point)))
  }
  four <- args_at(4)
  plan <- .Call("peakgamma_marker_plan", four, 0L, PACKAGE = "peakgamma")
  expect_identical(plan$engine, 1L)
  # The widest steps run in chunks on the pool: the same bits on any number
  # of threads.
  one <- peakgamma:::profile_loglik(four, "allelesum", threads = 1)
  expect_true(is.finite(one))
  expect_identical(peakgamma:::profile_loglik(four, "allelesum", threads = 3), one)
  five <- .Call("peakgamma_marker_plan", args_at(5), 1L, PACKAGE = "peakgamma")
  expect_identical(five$engine, 0L)
  expect_identical(five$reason, "too many unknown contributors for the allele-wise sum")
})

test_that("SE33 under all four types with a mean per replicate gives the same bits on any number of threads", {
  # Three unknowns: the positions' factors (per group of replicates), the
  # windows' pass and their exp run in pieces as the transitions do.
  ex <- function(f) system.file("extdata", f, package = "peakgamma")
  case <- suppressMessages(read_case(ex("globalfiler-export-peaks.txt"), ex("globalfiler-export-references.txt"),
                                     "norway", kit = "GlobalFiler", unseen = "each", markers = "SE33"))
  model <- build_model(case, hypothesis(4, "victim", drop_in_prob = 0.05, drop_in_rate = 0.01, fst = 0.01,
                                        stutter_alleles = TRUE, replicate_parameters = "mean",
                                        stutter = c("back", "forward", "double_back", "half_back")))
  point <- list(mixture = c(0.3, 3:1) / 6.3, mean = c(1500, 1200), cv = 0.22, slope = 0.997, stutter = 0.06,
                stutter_forward = 0.015, stutter_double_back = 0.005, stutter_half_back = 0.01)
  args <- peakgamma:::point_args(model, peakgamma:::natural_point(model, point))
  expect_identical(.Call("peakgamma_marker_plan", args, 0L, PACKAGE = "peakgamma")$engine, 1L)
  one <- peakgamma:::profile_loglik(args, "allelesum", threads = 1)
  expect_true(is.finite(one))
  for (threads in c(2, 5)) expect_identical(peakgamma:::profile_loglik(args, "allelesum", threads = threads), one)
})

test_that("Ctrl-C stops SE33's wide steps under all four types, and the next call works", {
  skip_on_os("windows")
  rscript <- file.path(R.home("bin"), "Rscript")
  skip_if_not(file.exists(rscript), "Rscript is not available")
  child <- '
a <- commandArgs(TRUE)
.libPaths(c(a[1], .libPaths()))
suppressMessages(library(peakgamma))
ex <- function(f) system.file("extdata", f, package = "peakgamma")
case <- suppressMessages(read_case(ex("globalfiler-export-peaks.txt"), ex("globalfiler-export-references.txt"),
                                   "norway", kit = "GlobalFiler", unseen = "each", markers = "SE33"))
model <- build_model(case, hypothesis(5, "victim", drop_in_prob = 0.05, stutter_alleles = TRUE,
                                      stutter = c("back", "forward", "double_back", "half_back")))
point <- list(mixture = c(0.3, 4:1) / 10.3, mean = 1500, cv = 0.22, slope = 0.997, stutter = 0.06,
              stutter_forward = 0.015, stutter_double_back = 0.005, stutter_half_back = 0.01)
args <- peakgamma:::point_args(model, peakgamma:::natural_point(model, point))
writeLines(as.character(Sys.getpid()), paste0(a[2], ".pid"))
res <- tryCatch({ for (i in 1:100) peakgamma:::profile_loglik(args, "allelesum", threads = 2); "finished" },
                interrupt = function(e) "interrupted")
small <- suppressMessages(read_case(ex("globalfiler-export-peaks.txt"), ex("globalfiler-export-references.txt"),
                                    "norway", kit = "GlobalFiler", markers = "TH01"))
ok <- is.finite(loglik(build_model(small, hypothesis(2, "victim")), mixture = c(0.5, 0.5), mean = 1000, cv = 0.3))
writeLines(c(res, if (ok) "ok" else "small evaluation failed"), a[2])
'
  script <- tempfile(fileext = ".R")
  writeLines(child, script)
  out <- tempfile()
  system2(rscript, c(script, dirname(find.package("peakgamma")), out), wait = FALSE, stdout = FALSE,
          stderr = FALSE)
  wait_for <- function(path, seconds) {
    deadline <- Sys.time() + seconds
    while (!file.exists(path) && Sys.time() < deadline) Sys.sleep(0.05)
    Sys.sleep(0.1)
    if (file.exists(path)) readLines(path)
  }
  pid <- wait_for(paste0(out, ".pid"), 60)
  expect_false(is.null(pid))
  skip_if(is.null(pid), "the child did not start")
  Sys.sleep(2)
  tools::pskill(as.integer(pid), tools::SIGINT)
  res <- wait_for(out, 30)
  if (is.null(res)) tools::pskill(as.integer(pid), tools::SIGKILL)
  expect_identical(res, c("interrupted", "ok"))
})

# D1S1656 and TH01 as a lab's table may give them: no .2 allele at D1S1656
# (17.3 -> 17.1 its only half back pair), TH01 from 6 to 9.3 with 0.02 left
# to the alleles not listed. A single source, the victim (12/15, 6/9.3), in
# two replicates; its half back products (11.2, 14.2) stay below the
# threshold and are not in the peaks table, as a lab's export leaves them.
target_case <- function(markers = c("D1S1656", "TH01")) {
  peaks <- data.frame(replicate = rep(1:2, each = 5),
                      marker = rep(rep(c("D1S1656", "TH01"), c(3, 2)), 2),
                      allele = c("11", "12", "15", "6", "9.3", "12", "15", "16", "6", "9.3"),
                      height = c(70, 950, 800, 700, 650, 900, 760, 55, 720, 610))
  refs <- data.frame(person = "victim", marker = c("D1S1656", "TH01"), allele1 = c("12", "6"),
                     allele2 = c("15", "9.3"))
  freqs <- data.frame(marker = rep(c("D1S1656", "TH01"), c(8, 5)),
                      allele = c("11", "12", "13", "14", "15", "16", "17.1", "17.3",
                                 "6", "7", "8", "9", "9.3"),
                      frequency = c(0.08, 0.14, 0.1, 0.1, 0.15, 0.14, 0.01, 0.28,
                                    0.25, 0.2, 0.15, 0.13, 0.25))
  keep <- function(d) d[d$marker %in% markers, , drop = FALSE]
  suppressMessages(read_case(keep(peaks), keep(refs), keep(freqs), unseen = "each"))
}
all_four <- c("back", "forward", "double_back", "half_back")

test_that("stutter_alleles lists the targets the frequency table lacks, at frequency 0", {
  case <- target_case()
  listed <- build_model(case, hypothesis(2, "victim", stutter = all_four, stutter_alleles = TRUE))
  plain <- build_model(case, hypothesis(2, "victim", stutter = all_four))
  # Targets of the seen alleles (D1S1656 11, 12, 15, 16; TH01 6, 9.3) that
  # the table lacks: back 10 and 5, forward 17 and 10.3 (above the largest),
  # double back 9 and 4, 7.3 (below the smallest), half back 10.2, 11.2,
  # 14.2 and 15.2 (D1S1656 only).
  new <- list(D1S1656 = c("9", "10", "10.2", "11.2", "14.2", "15.2", "17"),
              TH01 = c("4", "5", "7.3", "8.3", "10.3"))
  for (mk in names(new)) {
    a <- listed$markers[[mk]]$alleles
    b <- plain$markers[[mk]]$alleles
    expect_setequal(setdiff(a, b), new[[mk]])
    expect_true(all(b %in% a), label = mk)
    f <- listed$marker_data[[mk]]$freq
    g <- plain$marker_data[[mk]]$freq
    expect_identical(f[match(new[[mk]], a)], rep(0, length(new[[mk]])), label = mk)
    # The table's alleles and the merged rest keep their frequencies, every
    # genotype of them its probability and the rest its size; a genotype
    # with a position only stutter reaches has probability 0.
    expect_identical(f[match(b, a)], g, label = mk)
    expect_identical(listed$markers[[mk]]$sizes[match(b, a)][b == "rest"],
                     plain$markers[[mk]]$sizes[b == "rest"], label = mk)
    key <- function(m) apply(m$markers[[mk]]$genotypes, 1, paste, collapse = "/")
    p <- listed$marker_data[[mk]]$genoProb
    expect_identical(p[match(key(plain), key(listed))], plain$marker_data[[mk]]$genoProb, label = mk)
    expect_true(all(p[!key(listed) %in% key(plain)] == 0), label = mk)
  }
  expect_identical(tail(listed$markers$TH01$alleles, 1), "rest")
  # The case itself is not touched: no note, no frequency.
  expect_false(any(case$notes$allele %in% unlist(new)))
  # Back stutter alone lists its targets only; without stutter nothing.
  back <- build_model(case, hypothesis(2, "victim", stutter = "back", stutter_alleles = TRUE))
  expect_setequal(setdiff(back$markers$D1S1656$alleles, plain$markers$D1S1656$alleles), "10")
  none <- build_model(case, hypothesis(2, "victim", model_stutter = FALSE, stutter_alleles = TRUE))
  expect_identical(none$markers, build_model(case, hypothesis(2, "victim", model_stutter = FALSE))$markers)
})

test_that("positions only stutter reaches give the independent evaluation on both engines", {
  case <- target_case()
  pars <- list(mean = 800, cv = 0.2, slope = 0.998, stutter = 0.07, stutter_forward = 0.02,
               stutter_double_back = 0.01, stutter_half_back = 0.03)
  cases <- list(
    list(2, "victim", stutter = all_four),
    list(2, "victim", stutter = all_four, fst = 0.02),
    list(2, stutter = c("back", "half_back"), relative = related_to("victim", "full sibling")),
    list(3, "victim", stutter = all_four, drop_in_prob = 0.02),
    list(2, stutter = "back")
  )
  for (cs in cases) {
    hyp <- do.call(hypothesis, c(cs, list(stutter_alleles = TRUE)))
    model <- build_model(case, hyp)
    n_c <- hyp$contributors
    mixture <- c(0.7, 0.2, 0.1)[seq_len(n_c)] / sum(c(0.7, 0.2, 0.1)[seq_len(n_c)])
    p <- pars
    for (s in names(pars)[4:7]) if (!peakgamma:::is_modelled(hyp, s)) p[[s]] <- 0
    want <- do.call(ref_loglik_model, c(list(model, mixture), p))
    label <- paste(c(n_c, cs$stutter, setdiff(names(cs), c("", "stutter"))), collapse = " ")
    expect_true(is.finite(want), label = label)
    for (engine in c("allelesum", "enumerate")) {
      got <- do.call(loglik, c(list(model, mixture = mixture, engine = engine), p))
      expect_equal(got, want, tolerance = 1e-10, label = paste(label, engine))
    }
  }
})

test_that("half back products below the threshold at targets the table lacks inform their proportion", {
  case <- target_case("D1S1656")
  hyp <- function(listed) {
    hypothesis(1, "victim", stutter = c("back", "half_back"), stutter_alleles = listed,
               model_degradation = FALSE)
  }
  at <- function(model, half) {
    loglik(model, mixture = 1, mean = 900, cv = 0.2, stutter = 0.07, stutter_half_back = half)
  }
  listed <- build_model(case, hyp(TRUE))
  plain <- build_model(case, hyp(FALSE))
  # Without the targets nobody's allele has a listed half back position
  # (17.3 -> 17.1 is listed, but 17.3 is nobody's): the proportion changes
  # nothing. With them, 11.2 and 14.2 drop out, less likely the larger the
  # half back share.
  expect_identical(at(plain, 0.01), at(plain, 0.1))
  ll <- vapply(c(0.001, 0.02, 0.1), function(h) at(listed, h), numeric(1))
  expect_true(all(diff(ll) < -0.01))
  for (h in c(0.001, 0.1)) {
    expect_equal(at(listed, h), ref_loglik_model(listed, 1, mean = 900, cv = 0.2, stutter = 0.07,
                                                 stutter_half_back = h), tolerance = 1e-10)
  }
  fit_notes <- function(model_hyp) {
    suppressWarnings(fit_hypothesis(case, model_hyp, starts = 1, hessian = FALSE,
                                    progress = FALSE))$notes
  }
  expect_true(any(grepl("do not inform stutter_half_back", fit_notes(hyp(FALSE)))))
  expect_false(any(grepl("do not inform", fit_notes(hyp(TRUE)))))
})

test_that("deconvolution and the profile plot show positions only stutter reaches", {
  case <- target_case()
  model <- build_model(case, hypothesis(2, "victim", stutter = all_four, stutter_alleles = TRUE))
  point <- list(mixture = c(0.8, 0.2), mean = 800, cv = 0.2, slope = 0.998, stutter = 0.07,
                stutter_forward = 0.02, stutter_double_back = 0.01, stutter_half_back = 0.03)
  fit <- structure(list(model = model, estimate = point, engine = "auto", threads = 1),
                   class = "pg_fit")
  listed <- deconvolve(fit, top = Inf)
  zero <- c("9", "10", "10.2", "11.2", "14.2", "15.2", "17")
  g <- listed$markers$D1S1656$marginals$U1
  carries <- vapply(strsplit(g$genotype, "/", fixed = TRUE), function(a) any(a %in% zero), NA)
  expect_true(all(g$probability[carries] == 0))
  expect_equal(sum(g$probability), 1, tolerance = 1e-10)
  png <- tempfile(fileext = ".png")
  tab <- plot_profile(fit, file = png)
  half <- tab[tab$marker == "D1S1656" & tab$allele == "14.2", ]
  expect_identical(nrow(half), 2L)
  expect_true(all(half$observed == 0 & half$expected_stutter > 0 & half$kind == "none"))
  expect_true(all(grepl("half back", half$stutter_type)))
})
