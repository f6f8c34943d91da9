# The LR over a grid of settings.
test_that("each setting of the grid gives the LR of likelihood_ratio() at it", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  hp <- hypothesis(2, "suspect", model_stutter = FALSE, model_degradation = FALSE)
  hd <- hypothesis(2, model_stutter = FALSE, model_degradation = FALSE)
  s <- sensitivity(case, hp, hd, fst = c(0.02, 0), drop_in_prob = c(0, 0.05), contributors = 1:2)
  expect_identical(nrow(s), 8L)
  expect_identical(s$fst, rep(c(0, 0.02), 4))
  at <- which(s$fst == 0.02 & s$drop_in_prob == 0.05 & s$contributors == 2)
  one <- likelihood_ratio(case, hypothesis(2, "suspect", model_stutter = FALSE,
                                           model_degradation = FALSE, fst = 0.02),
                          hypothesis(2, model_stutter = FALSE, model_degradation = FALSE,
                                     fst = 0.02),
                          starts = 1, hessian = FALSE, progress = FALSE)
  # The grid's fits also start from the neighbouring setting's: the same
  # maximum, or a higher one.
  expect_equal(s$log10_lr[at], one$log10_lr, tolerance = 1e-5)
  expect_gte(s$loglik_hp[at], one$hp$loglik - 1e-9)
  expect_gte(s$loglik_hd[at], one$hd$loglik - 1e-9)
  # One contributor without drop-in: the suspect (7/9.3, 8/11) cannot explain
  # 6/9.3 and 8 alone, an unknown can: the LR is 0, the model's answer.
  lone <- s$drop_in_prob == 0 & s$contributors == 1
  expect_identical(s$log10_lr[lone], c(-Inf, -Inf))
  expect_match(s$remarks[lone], "Hp is impossible")
  expect_true(all(is.finite(s$log10_lr[!lone])))
  out <- capture.output(print(s))
  expect_true(any(grepl("-Inf", out)))
  tmp <- tempfile(fileext = ".png")
  grDevices::png(tmp)
  expect_silent(plot(s))
  grDevices::dev.off()
})

test_that("settings without an LR say why", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  hp <- hypothesis(2, c("victim", "suspect"), model_stutter = FALSE, drop_in_prob = 0)
  hd <- hypothesis(2, "victim", model_stutter = FALSE, drop_in_prob = 0)
  s <- sensitivity(case, hp, hd, contributors = 1:2)
  expect_true(is.na(s$log10_lr[1]))
  expect_match(s$remarks[1], "hp conditions on more references than 1 contributors")
  expect_true(any(grepl("none", capture.output(print(s)))))
  for (bad in list(list(fst = 1), list(drop_in_prob = c(0.1, 0.1)), list(contributors = 0.5))) {
    expect_error(do.call(sensitivity, c(list(case, hp, hd), bad)), "must be distinct numbers")
  }
  three <- rbind(small_peaks, data.frame(replicate = 1, marker = "TH01", allele = "7",
                                         height = 450))
  both <- sensitivity(read_case(three, small_refs, small_freqs),
                      hypothesis(1, "victim", model_stutter = FALSE, drop_in_prob = 0),
                      hypothesis(1, model_stutter = FALSE, drop_in_prob = 0))
  expect_true(is.na(both$log10_lr))
  expect_match(both$remarks, "the likelihood ratio is undefined: both hypotheses are impossible")
  expect_error(sensitivity(case, hp, list()), "hp and hd must come from hypothesis")
})

test_that("the table does not depend on the route, and a neighbour start never lowers a maximum", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  hp <- hypothesis(2, "suspect", model_stutter = FALSE)
  hd <- hypothesis(2, model_stutter = FALSE)
  grid <- list(fst = c(0, 0.01, 0.03), drop_in_prob = c(0.01, 0.05))
  run <- function() do.call(sensitivity, c(list(case, hp, hd, progress = FALSE), grid))
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  one <- run()
  future::plan(future::multisession, workers = 2)
  two <- run()
  expect_identical(two, one)
  # Each setting alone, from the default starts only.
  alone <- vapply(seq_len(nrow(one)), function(i) {
    set <- function(h) {
      h$fst <- one$fst[i]
      h$drop_in_prob <- one$drop_in_prob[i]
      h
    }
    lr <- likelihood_ratio(case, set(hp), set(hd), starts = 1, hessian = FALSE,
                           progress = FALSE)
    c(lr$hp$loglik, lr$hd$loglik)
  }, numeric(2))
  expect_true(all(one$loglik_hp >= alone[1, ] - 1e-9))
  expect_true(all(one$loglik_hd >= alone[2, ] - 1e-9))
})

test_that("progress is reported through progressr, one step per setting", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  hp <- hypothesis(2, "suspect", model_stutter = FALSE)
  hd <- hypothesis(2, model_stutter = FALSE)
  # progressr signals only where it is enabled (interactive sessions).
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  steps <- 0
  withCallingHandlers(
    sensitivity(case, hp, hd, fst = c(0, 0.02), progress = FALSE),
    progression = function(p) if (identical(p$type, "update")) steps <<- steps + 1)
  expect_identical(steps, 2)
})
