# The allele-wise sum against enumeration, the markers that must fall back to
# enumeration, threads, scaling, and the R entry.

test_that("the allele-wise sum agrees with enumeration on random profiles", {
  n_four <- 0
  for (seed in 1:400) {
    case <- random_case4(seed)
    args <- case_args(case)
    expect_sum_matches_enumeration(args, seed, threads = 2)
    if (case$n_contrib - case$n_cond == 4) n_four <- n_four + 1
  }
  expect_gt(n_four, 20)
  # The profiles of the enumeration cross-check: every marker the sum covers.
  for (seed in 1:300) {
    args <- case_args(random_case(seed))
    want <- profile_loglik(args, "enumerate", per_marker = TRUE)
    res <- profile_loglik_call(args, "allelesum", threads = 1)
    expect_lt(max(rel_diff(res$loglik, want)), 1e-10,
              label = sprintf("relative difference for seed %d", seed))
  }
})

test_that("markers with stutter chains are summed and agree with enumeration", {
  # 1-based stutter targets: chains interleaved in the list (1 <- 3 <- 5 and
  # 2 <- 4), chains broken by a missing allele, sources listed before their
  # targets (3 <- 2 <- 1 and 5 <- 4).
  patterns <- list(interleaved = c(0, 0, 1, 2, 3), broken = c(0, 0, 1, 0, 3, 4),
                   reversed = c(2, 3, 0, 5, 0))
  cases <- data.frame(
    pattern = c("interleaved", "interleaved", "broken", "reversed", "broken", "reversed"),
    unknown = c(3, 3, 3, 4, 2, 3), known = c(0, 1, 0, 0, 1, 1), rep = c(1, 3, 2, 1, 2, 2),
    drop_in = c(0, 0.05, 0.05, 0.05, 0, 0.1), fst = c(0, 0, 0.02, 0.01, 0.03, 0.02))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    for (seed in 1:3) {
      set.seed(100 * i + seed)
      n_c <- cs$unknown + cs$known
      w <- sort(runif(n_c, 0.1, 1), decreasing = TRUE)
      w <- w / sum(w)
      mk <- chain_marker(patterns[[cs$pattern]], w, cs$rep, xi = 0.08,
                         drop_in_prob = cs$drop_in, fst = cs$fst)
      known <- matrix(-1L, 1, n_c)
      known[1, seq_len(cs$known)] <- sample(nrow(mk$geno), cs$known) - 1L
      args <- pack_loglik_args(list(mk), n_c, direct_param(w, 700, 0.3, 0.995, 0.08),
                               n_cond = cs$known, n_rep = cs$rep, known = known,
                               drop_in_prob = cs$drop_in, drop_in_rate = 0.02,
                               threshold = 50, fst = cs$fst)
      expect_sum_matches_enumeration(args, 100 * i + seed)
    }
  }
})

test_that("the example case with stutter_alleles = TRUE is summed on every marker", {
  case <- read_case(example_file("example-peaks.csv"), example_file("example-references.csv"),
                    freq_file)
  fsts <- c(0, 0.01)
  for (i in seq_along(fsts)) {
    model <- build_model(case, hypothesis(3, "victim", fst = fsts[i], stutter_alleles = TRUE))
    args <- model$args
    args$param <- c(0.3, 0.55, 1500, 0.22, 0.997, 0.06)
    # Microvariants stutter onto an allele that is not the previous one.
    beyond <- vapply(seq_len(args$nM), function(m) {
      s <- args$stutterIdx[args$alleleStart[m] + seq_len(args$nA[m])]
      any(s != 0 & s != seq_along(s) - 1)
    }, logical(1))
    expect_true(all(c("TH01", "FGA") %in% names(model$markers)[beyond]))
    expect_sum_matches_enumeration(args, i, threads = 2)
  }
})

test_that("the sum over stutter chains agrees with the independent evaluation", {
  set.seed(7)
  w <- c(0.45, 0.3, 0.15, 0.1)
  # Visiting order 3, 1, 5 and 4, 2.
  mk <- chain_marker(c(3, 4, 0, 0, 1), w, 2, xi = 0.1, drop_in_prob = 0.05, fst = 0.02)
  known <- matrix(c(4L, -1L, -1L, -1L), 1, 4)
  param <- direct_param(w, 700, 0.3, 0.995, 0.1)
  args <- pack_loglik_args(list(mk), 4, param, n_cond = 1L, n_rep = 2, known = known,
                           drop_in_prob = 0.05, drop_in_rate = 0.02, threshold = 50,
                           fst = 0.02)
  res <- profile_loglik_call(args, "allelesum")
  expect_identical(res$engine, 1L)
  want <- ref_loglik(list(mk), 4, param, 2, known = known, drop_in_prob = 0.05,
                     threshold = 50, fst = 0.02, drop_in_rate = 0.02)
  expect_lt(abs(res$loglik - want) / abs(want), 1e-10)
})

test_that("points whose terms span more than the double range agree with enumeration", {
  # A tiny cv or a steep degradation spreads an allele's factors, or a step's
  # terms, beyond the double range: those steps run in extended precision.
  # Shapes below the smallest double at a known contributor's allele make it
  # a drop-in too.
  extremes <- data.frame(offset = c(1, 1, 2), value = c(0.03, 0.06, 0.5))
  for (i in seq_len(nrow(extremes))) {
    for (seed in 1:150) {
      args <- case_args(random_case4(seed))
      args$param[args$nC + extremes$offset[i]] <- extremes$value[i]
      want <- profile_loglik(args, "enumerate", per_marker = TRUE)
      res <- profile_loglik_call(args, "allelesum", threads = 1)
      expect_lt(max(rel_diff(res$loglik, want)), 1e-10,
                label = sprintf("relative difference, seed %d, setting %d", seed, i))
    }
  }
})

test_that("points beyond extended precision are summed and agree with both references", {
  # A tiny cv, a steep slope over sizes up to 450 bp or a high mean spread a
  # step's terms beyond extended precision: those steps run on the log
  # scale, so every marker stays summed (no enumeration for range alone),
  # and the sum equals enumeration and the independent evaluation.
  extremes <- data.frame(cv = c(0.01, 0.02, 0.06, 0.06, 0.3, 0.02),
                         slope = c(1, 0.995, 1.01, 0.98, 1, 1.01),
                         mean = c(1000, 1000, 1000, 1000, 1e6, 3e4))
  for (i in seq_len(nrow(extremes))) {
    for (seed in 1:30) {
      case <- random_case4(seed)
      set.seed(seed)
      case$markers <- lapply(case$markers, function(mk) {
        mk$size <- sort(runif(length(mk$freq), 100, 450))
        mk
      })
      n_c <- case$n_contrib
      case$param[n_c - 1 + 1:3] <- c(extremes$mean[i], extremes$cv[i], extremes$slope[i])
      args <- case_args(case)
      label <- sprintf("seed %d, setting %d", seed, i)
      want <- profile_loglik(args, "enumerate", per_marker = TRUE)
      res <- profile_loglik_call(args, "allelesum", threads = 2)
      expect_true(all(res$engine == 1L), label = paste("allele-wise sum taken,", label))
      expect_lt(max(rel_diff(res$loglik, want)), 1e-10, label = paste("against enumeration,", label))
      ref <- case_reference(c(case, list(transformed = 0, n_param = n_c + 3)))
      expect_lt(rel_diff(sum(res$loglik), ref), 1e-9, label = paste("against the reference,", label))
    }
  }
})

test_that("seven and eight unknowns are summed and agree with enumeration", {
  # Few alleles, so that enumeration stays short: stutter, drop-in in
  # replicates with different peaks, one known contributor.
  cases <- data.frame(unknown = c(7, 8, 7), n_a = c(3, 2, 2), known = c(0, 0, 1),
                      drop_in = c(0.05, 0.1, 0))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    set.seed(40 + i)
    n_c <- cs$unknown + cs$known
    w <- sort(runif(n_c, 0.2, 1), decreasing = TRUE)
    w <- w / sum(w)
    freq <- runif(cs$n_a)
    peaks <- list(peaks_df(seq_len(cs$n_a) - 1, runif(cs$n_a, 100, 900)),
                  peaks_df(0, 400))
    mk <- hw_marker(freq / sum(freq), peaks, stutter = c(0L, seq_len(cs$n_a - 1)))
    known <- matrix(-1L, 1, n_c)
    known[1, seq_len(cs$known)] <- 0L
    args <- pack_loglik_args(list(mk), n_c, direct_param(w, 700, 0.3, 1, 0.05),
                             n_cond = cs$known, n_rep = 2, known = known,
                             drop_in_prob = cs$drop_in, drop_in_rate = 0.01)
    expect_sum_matches_enumeration(args, i, threads = 3)
  }
})

test_that("replicates whose drop-ins coincide share their state", {
  # Every replicate a copy of the first, or the last two copies of each
  # other: fewer drop-in patterns, the same sum as enumeration.
  n_tried <- 0
  for (seed in 1:120) {
    case <- random_case4(seed)
    if (case$n_rep < 2 || case$drop_in_prob == 0) next
    n_tried <- n_tried + 1
    for (how in c("all", "last two")) {
      copied <- case
      copied$markers <- lapply(case$markers, function(mk) {
        from <- if (how == "all") 1 else case$n_rep - 1
        for (r in (from + 1):case$n_rep) mk$peaks[[r]] <- mk$peaks[[from]]
        mk
      })
      expect_sum_matches_enumeration(case_args(copied), seed)
    }
  }
  expect_gt(n_tried, 20)
  # Twelve identical replicates of six unknowns with stutter: one bit, so
  # the sum takes them (2^12 patterns would be beyond its size limit).
  freq <- rep(0.1, 10)
  reps <- rep(list(peaks_df(c(0, 2, 3, 5, 8), c(300, 120, 800, 90, 450))), 12)
  mk <- hw_marker(freq, reps, stutter = c(0L, 1:9))
  args <- pack_loglik_args(list(mk), 6, direct_param(6:1 / 21, 700, 0.3, 1, 0.05),
                           n_rep = 12, drop_in_prob = 0.05, drop_in_rate = 0.01)
  res <- profile_loglik_call(args, "auto", threads = 2)
  expect_identical(res$engine, 1L)
  expect_true(is.finite(res$loglik))
  # With two unknowns the same replicates can be enumerated.
  two <- pack_loglik_args(list(mk), 2, direct_param(c(0.7, 0.3), 700, 0.3, 1, 0.05),
                          n_rep = 12, drop_in_prob = 0.05, drop_in_rate = 0.01)
  expect_sum_matches_enumeration(two, 0)
})

test_that("markers whose contributors are all known are summed too", {
  for (seed in 1:40) {
    case <- random_case4(seed)
    n_m <- length(case$markers)
    case$known <- matrix(unlist(lapply(case$markers, function(mk) {
      sample.int(nrow(mk$geno), case$n_contrib, replace = TRUE) - 1L
    })), nrow = n_m, byrow = TRUE)
    case$n_cond <- case$n_contrib
    expect_sum_matches_enumeration(case_args(case), seed)
  }
})

test_that("markers outside the sum's conditions are enumerated", {
  freq <- c(0.2, 0.3, 0.1, 0.4)
  peaks <- list(peaks_df(c(0, 1, 3), c(400, 800, 350)))
  base <- hw_marker(freq, peaks, stutter = c(0L, 1L, 2L, 3L))
  param <- direct_param(c(0.5, 0.3, 0.2), mu = 700, sigma = 0.3, xi = 0.05)
  change <- list(
    "genotype probabilities are not Hardy-Weinberg" =
      function(mk) { mk$genoProb[2] <- mk$genoProb[2] * 1.01; mk },
    "genotype table is not every unordered pair once" =
      function(mk) { mk$geno[3, ] <- mk$geno[2, ]; mk },
    "genotype table is not every unordered pair once" =
      function(mk) { mk$geno <- mk$geno[-1, ]; mk$genoProb <- mk$genoProb[-1]; mk },
    "stutter target with two sources" =
      function(mk) { mk$stutter[4] <- 2L; mk },
    "stutter target with two sources" =
      function(mk) { mk$stutter[2] <- 3L; mk },
    "stutter targets form a cycle" =
      function(mk) { mk$stutter <- c(2L, 1L, 0L, 3L); mk },
    "stutter targets form a cycle" =
      function(mk) { mk$stutter <- c(0L, 1L, 3L, 0L); mk }
  )
  for (i in seq_along(change)) {
    mk <- change[[i]](base)
    args <- pack_loglik_args(list(base, mk), 3, param, drop_in_prob = 0.05,
                             threshold = 50)
    res <- profile_loglik_call(args, "allelesum", threads = 2)
    expect_identical(res$engine, c(1L, 0L))
    expect_identical(res$reason[2], names(change)[i])
    want <- profile_loglik(args, "enumerate", per_marker = TRUE)
    expect_identical(res$loglik[2], want[2])
    expect_lt(rel_diff(res$loglik[1], want[1]), 1e-10)
  }

  # Model values outside the regular ranges send every marker to enumeration.
  args <- pack_loglik_args(list(base, base), 3, param, drop_in_prob = 0.05)
  values <- list(
    list("negative or non-finite proportion", function(a) {
      a$nCond <- 1L; a$param[1:2] <- c(-0.1, 0.6); a }),
    list("stutter proportion outside [0, 1)", function(a) { a$param[6] <- -0.01; a }),
    list("drop-in probability outside [0, 1]", function(a) { a$dropInProb <- 1.5; a }),
    list("threshold not positive and finite", function(a) { a$threshold <- 0; a }),
    list("coancestry coefficient not below 1", function(a) { a$fst <- 1; a })
  )
  for (v in values) {
    a <- v[[2]](args)
    res <- profile_loglik_call(a, "allelesum", threads = 2)
    expect_identical(res$engine, c(0L, 0L))
    expect_identical(res$reason, rep(v[[1]], 2))
    expect_identical(res$loglik, profile_loglik(a, "enumerate", per_marker = TRUE))
  }

  # Coancestry counts that sampling would push past the int range: enumerated.
  a <- args
  a$fst <- 0.01
  a$alleleCount[6] <- .Machine$integer.max
  a$nAlleleCount <- c(3L, .Machine$integer.max)
  res <- profile_loglik_call(a, "allelesum", threads = 2)
  expect_identical(res$engine, c(1L, 0L))
  expect_identical(res$reason[2], "coancestry counts negative or near the integer limit")
  expect_identical(res$loglik[2], profile_loglik(a, "enumerate", per_marker = TRUE)[2])

  # "auto" enumerates where that is cheaper: here a known contributor alone.
  one <- pack_loglik_args(list(base), 1, direct_param(1, mu = 700, sigma = 0.3, xi = 0.05),
                          drop_in_prob = 0.05, known = matrix(2L, 1, 1))
  expect_identical(profile_loglik_call(one, "auto")$reason, "enumeration is cheaper")
  expect_identical(profile_loglik_call(one, "allelesum")$engine, 1L)
})

test_that("the number of threads does not change the result", {
  # Enough work to be spread over threads: eight markers, four unknowns,
  # two replicates, stutter and drop-in.
  set.seed(5)
  markers <- lapply(1:8, function(m) {
    freq <- runif(6)
    hw_marker(freq / sum(freq), stutter = c(0L, 1:5),
              peaks = list(peaks_df(sample(0:5, 4), runif(4, 60, 900)),
                           peaks_df(sample(0:5, 3), runif(3, 60, 900))))
  })
  for (xi in c(0, 0.05)) {
    args <- pack_loglik_args(markers, 4, direct_param(c(0.4, 0.3, 0.2, 0.1), 500, 0.3, 1, xi),
                             drop_in_prob = 0.05, drop_in_rate = 0.01)
    one <- profile_loglik_call(args, "allelesum", threads = 1)
    expect_identical(one$threads, 1L)
    expect_true(all(is.finite(one$loglik)))
    for (th in c(2, 3, 0)) {
      res <- profile_loglik_call(args, "allelesum", threads = th)
      expect_gt(res$threads, 1L)
      res$threads <- one$threads
      expect_identical(res, one)
    }
  }
  withr_threads <- function(n, code) {
    old <- options(peakgamma.threads = n)
    on.exit(options(old))
    code
  }
  expect_identical(withr_threads(3, likelihood_threads()), 3L)
  expect_identical(withr_threads(NULL, likelihood_threads()), 0L)
  expect_identical(likelihood_threads(2), 2L)
  expect_error(likelihood_threads(-1), "non-negative whole number")
  expect_error(likelihood_threads("a"), "single number")
})

test_that("a likelihood below the smallest double stays finite", {
  # The scaled sums keep their tiny values in long double; where long double
  # has no wider exponent than double (some platforms, valgrind's emulation)
  # they underflow like enumeration does.
  skip_if(.Machine$longdouble.min.exp > -2000, "long double has no extended range")
  # Peaks far below their expected heights: every term underflows in
  # enumeration. The reference sums the terms on the log scale.
  heights <- c(300, 250, 280)
  mk <- hw_marker(c(0.3, 0.2, 0.5), list(peaks_df(0:2, heights)))
  known <- matrix(c(1L, -1L, -1L), 1, 3)
  w <- c(0.5, 0.3, 0.2)
  args <- pack_loglik_args(list(mk), 3, direct_param(w, 1000, 0.02),
                           known = known, n_cond = 1L, threshold = 50)
  theta <- 1000 * 0.02^2
  log_terms <- c()
  for (g2 in seq_len(6)) for (g3 in seq_len(6)) {
    dose <- matrix(0, 3, 3)
    for (c in 1:3) {
      for (a in mk$geno[c(2, g2, g3)[c], ] + 1) dose[a, c] <- dose[a, c] + 1
    }
    k <- as.vector(dose %*% w) / 0.02^2
    if (any(k == 0)) next  # an unexplained peak, and no drop-in
    log_terms <- c(log_terms, log(mk$genoProb[g2] * mk$genoProb[g3]) +
                     sum(dgamma(heights, shape = k, scale = theta, log = TRUE)))
  }
  want <- max(log_terms) + log(sum(exp(log_terms - max(log_terms))))
  expect_lt(want, -1000)
  # Enumeration sums the terms again by logs when the plain sum underflows.
  expect_lt(abs(profile_loglik(args, "enumerate") - want) / abs(want), 1e-12)
  got <- profile_loglik_call(args, "allelesum")$loglik
  expect_lt(abs(got - want) / abs(want), 1e-12)
})

test_that("profile_loglik takes the allele-wise sum by default", {
  args <- case_args(random_case4(23))
  per <- profile_loglik(args, per_marker = TRUE)
  expect_identical(profile_loglik(args), sum(per))
  expect_identical(profile_loglik(args, "enumerate"), call_loglik_c(args)$loglik)
  expect_lt(abs(profile_loglik(args, "allelesum") - profile_loglik(args, "enumerate")) /
              abs(profile_loglik(args, "enumerate")), 1e-10)
  # A point that breaks the ordering of the proportions: -Inf, as loglikgammaC.
  bad <- args
  bad$nC <- 2L; bad$nCond <- 0L; bad$param <- c(0.3, 1000, 0.3, 1, 0)
  bad$knownGeno <- rep(-1L, 2 * bad$nM)
  expect_identical(profile_loglik(bad), -Inf)
  expect_identical(profile_loglik(bad), profile_loglik(bad, "enumerate"))
  expect_error(profile_loglik(args, "fast"), "should be one of")
})

test_that("inconsistent lengths are R errors", {
  args <- case_args(random_case4(3))
  broken <- list(
    list(function(a) { a$knownGeno <- integer(0); a }, "'knownGeno' needs nM * nC entries"),
    list(function(a) { a$param <- a$param[1:2]; a }, "'param' needs nC + 3 entries"),
    list(function(a) { a$nA <- integer(0); a }, "'nA' has 0 entries, the call needs"),
    list(function(a) { a$alleleFreq <- a$alleleFreq[-1]; a }, "slice of 'alleleFreq'"),
    list(function(a) { a$genoProb <- numeric(0); a }, "slice of 'genoProb'"),
    list(function(a) { a$threshold <- NULL; a }, "argument 'threshold' is missing")
  )
  for (b in broken) {
    expect_error(profile_loglik_call(b[[1]](args)), b[[2]], fixed = TRUE)
  }
  # Faults inside a marker reach R as they do from loglikgammaC.
  mk <- hw_marker(c(0.3, 0.3, 0.4), stutter = c(0, 1, 2),
                  peaks = list(peaks_df(c(0, 2), c(400, 300)),
                               peaks_df(c(0, 1, 2), c(380, 60, 320))))
  base <- pack_loglik_args(list(mk, mk), 3, direct_param(c(0.5, 0.3, 0.2), 500, 0.3, 1, 0.05),
                           drop_in_prob = 0.05, fst = 0.02)
  cases <- list(
    list(function(a) { a$peakAllele[2] <- 3L; a }, "marker 1: Mat::elem\\(\\): index out of bounds"),
    list(function(a) { a$genoAllele[13] <- 7L; a }, "marker 2: Mat::elem\\(\\): index out of bounds"),
    list(function(a) { a$knownGeno[2] <- 6L; a }, "marker 2: Mat::row\\(\\): index out of bounds"),
    list(function(a) { a$stutterIdx[4] <- 4L; a }, "marker 2: stutter index 4 of allele 1"),
    list(function(a) { a$nPeak[1:2] <- c(-1L, 2L); a }, "marker 1: Row::subvec\\(\\)"),
    list(function(a) { a$nPeak[3:4] <- c(-5L, 2L); a }, "marker 2: the peak counts of the replicates")
  )
  expect_true(all(is.finite(profile_loglik_call(base, "allelesum")$loglik)))
  for (cs in cases) {
    err <- tryCatch(suppressMessages(capture.output(profile_loglik_call(cs[[1]](base), "allelesum"))),
                    error = function(e) e)
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), cs[[2]])
  }
})
