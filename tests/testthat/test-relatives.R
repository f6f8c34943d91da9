# A related unknown under the defence hypothesis: closed forms, both engines
# against the independent evaluation, the interface and its errors.

# A single-source case: the suspect's peaks at every marker, high and sharp,
# and a frequency table with the suspect's alleles and others.
single_source_case <- function() {
  freqs <- data.frame(marker = rep(c("M1", "M2"), c(4, 3)),
                      allele = c("10", "11", "12", "13", "7", "8", "9"),
                      frequency = c(0.1, 0.2, 0.3, 0.4, 0.15, 0.25, 0.6))
  refs <- data.frame(person = "suspect", marker = c("M1", "M2"), allele1 = c("11", "8"),
                     allele2 = c("13", "8"))
  peaks <- data.frame(replicate = 1, marker = c("M1", "M1", "M2"), allele = c("11", "13", "8"),
                      height = c(1000, 1000, 2000))
  read_case(peaks, refs, freqs)
}

# P(relative = G | reference = G) for the reference's genotype G at M1 (ab,
# p = 0.2, 0.4) and M2 (aa, p = 0.25), the reference's alleles as the
# coancestry starting counts (n = 2): Balding-Nichols sampling of every
# allele not IBD.
relative_match_prob <- function(kappa, fst, pa, pb = NULL) {
  t <- fst
  if (is.null(pb)) {
    p1 <- (2 * t + (1 - t) * pa) / (1 + t)
    p0 <- p1 * (3 * t + (1 - t) * pa) / (1 + 2 * t)
  } else {
    qa <- (t + (1 - t) * pa) / (1 + t)
    qb <- (t + (1 - t) * pb) / (1 + t)
    p0 <- 2 * qa * (t + (1 - t) * pb) / (1 + 2 * t)
    p1 <- (qa + qb) / 2
  }
  kappa[1] * p0 + kappa[2] * p1 + kappa[3]
}

test_that("single-source LRs against a related unknown are the kinship formulas", {
  case <- single_source_case()
  relationships <- c("parent-child", "full sibling", "half sibling", "grandparent-grandchild",
                     "uncle-nephew", "first cousin")
  for (fst in c(0, 0.03)) {
    settings <- list(drop_in_prob = 0, fst = fst, model_degradation = FALSE, model_stutter = FALSE)
    hp <- do.call(hypothesis, c(list(1, "suspect"), settings))
    ll_hp <- loglik(case, hp, mixture = 1, mean = 1000, cv = 0.05, per_marker = TRUE)
    for (rel in c(relationships, "kappa")) {
      relative <- if (rel == "kappa") related_to("suspect", kappa = c(0.1, 0.6, 0.3))
                  else related_to("suspect", rel)
      hd <- do.call(hypothesis, c(list(1, relative = relative), settings))
      for (engine in c("allelesum", "enumerate")) {
        ll_hd <- loglik(case, hd, mixture = 1, mean = 1000, cv = 0.05, per_marker = TRUE,
                        engine = engine)
        want <- c(M1 = 1 / relative_match_prob(relative$kappa, fst, 0.2, 0.4),
                  M2 = 1 / relative_match_prob(relative$kappa, fst, 0.25))
        expect_equal(exp(ll_hp - ll_hd), want, tolerance = 1e-10,
                     label = sprintf("%s, fst %g, %s", rel, fst, engine))
      }
    }
  }
  # The textbook full-sibling LR of an ab heterozygote, without coancestry.
  hd <- hypothesis(1, relative = related_to("suspect", "sibling"), drop_in_prob = 0,
                   model_degradation = FALSE, model_stutter = FALSE)
  hp <- hypothesis(1, "suspect", drop_in_prob = 0, model_degradation = FALSE,
                   model_stutter = FALSE)
  lr <- exp(loglik(case, hp, mixture = 1, mean = 1000, cv = 0.05, per_marker = TRUE) -
              loglik(case, hd, mixture = 1, mean = 1000, cv = 0.05, per_marker = TRUE))
  expect_equal(lr[["M1"]], 4 / (1 + 0.2 + 0.4 + 2 * 0.2 * 0.4), tolerance = 1e-10)
})

# A random profile of random_case4() with a related unknown: the first or
# the last unknown, related to a random genotype (untyped at some markers).
relative_case <- function(seed) {
  case <- random_case4(seed)
  n_unknown <- case$n_contrib - case$n_cond
  if (n_unknown < 1) return(NULL)
  set.seed(seed + 1e4)
  contrib <- case$n_cond + if (runif(1) < 0.5) 0L else n_unknown - 1L
  rows <- vapply(case$markers, function(mk) {
    if (runif(1) < 0.15) -1L else sample(nrow(mk$geno), 1) - 1L
  }, integer(1))
  kappa <- list(c(0.25, 0.5, 0.25), c(0, 1, 0), c(0.75, 0.25, 0), c(0.2, 0.3, 0.5))[[sample(4, 1)]]
  list(case = case, relative = list(contrib = contrib + 1L, rows = rows, kappa = kappa),
       extra = peakgamma:::relative_args(contrib, kappa, rows))
}

test_that("both engines agree with the independent evaluation for a related unknown", {
  n_checked <- 0
  kinds <- character()
  for (seed in 1:160) {
    rc <- relative_case(seed)
    if (is.null(rc)) next
    case <- rc$case
    args <- c(case_args(case), rc$extra)
    want <- vapply(seq_along(case$markers), function(m) {
      one <- case
      one$markers <- case$markers[m]
      one$known <- case$known[m, , drop = FALSE]
      rel <- rc$relative
      rel$rows <- rel$rows[m]
      ref_loglik(one$markers, one$n_contrib, one$param, one$n_rep, known = one$known,
                 drop_in_prob = one$drop_in_prob, threshold = one$threshold, fst = one$fst,
                 drop_in_rate = one$drop_in_rate, relative = rel)
    }, numeric(1))
    summed <- profile_loglik_call(args, "allelesum", threads = 2)
    enumerated <- profile_loglik_call(args, "enumerate")
    expect_true(all(summed$engine == 1L), label = sprintf("allele-wise sum taken, seed %d", seed))
    expect_lt(max(rel_diff(summed$loglik, want)), 1e-10, label = sprintf("sum, seed %d", seed))
    expect_lt(max(rel_diff(enumerated$loglik, want)), 1e-10, label = sprintf("enumeration, seed %d", seed))
    n_checked <- n_checked + 1
    kinds <- c(kinds, if (case$fst > 0) "fst", if (case$n_cond > 0) "known",
               if (case$drop_in_prob > 0 && case$n_rep > 1) "drop-in",
               if (case$param[case$n_contrib + 3] > 0) "stutter")
  }
  expect_gt(n_checked, 100)
  expect_true(all(table(kinds)[c("fst", "known", "drop-in", "stutter")] > 10))
})

test_that("a related unknown runs on the example case and shows in the results", {
  case <- read_case(example_file("example-peaks.csv"), example_file("example-references.csv"),
                    example_file("identifiler-frequencies.csv"), markers = c("TH01", "TPOX", "D8S1179"))
  hp <- hypothesis(3, c("victim", "suspect"), fst = 0.01)
  sib <- hypothesis(3, "victim", relative = related_to("suspect", "full sibling"), fst = 0.01)
  unrelated <- hypothesis(3, "victim", fst = 0.01)
  expect_output(print(sib), "victim, U1 \\(full sibling of suspect\\), U2")
  # The model against the independent evaluation at a point where U1 is not
  # the largest unknown (it is not ordered with them).
  model <- build_model(case, sib)
  w <- c(0.2, 0.3, 0.5)
  got <- loglik(model, mixture = w, mean = 1500, cv = 0.2, slope = 0.998, stutter = 0.05)
  expect_equal(got, ref_loglik_model(model, w, 1500, 0.2, 0.998, 0.05), tolerance = 1e-10)
  expect_error(loglik(build_model(case, unrelated), mixture = w, mean = 1500, cv = 0.2),
               "decreasing order")

  lr_sib <- likelihood_ratio(case, hp, sib, starts = 1, hessian = FALSE, progress = FALSE)
  lr_unrelated <- likelihood_ratio(case, hp, unrelated, starts = 1, hessian = FALSE,
                                   progress = FALSE)
  # A brother of the suspect explains his alleles better than anyone.
  expect_lt(lr_sib$log10_lr, lr_unrelated$log10_lr)
  expect_gt(lr_sib$log10_lr, 0)
  dec <- deconvolve(lr_sib$hd)
  expect_output(print(dec), "U1 full sibling of suspect")
  expect_true(all(vapply(dec$markers, function(d) "U1" %in% names(d$marginals), logical(1))))
  all_rows <- deconvolve(lr_sib$hd, top = Inf)
  for (mk in names(all_rows$markers)) {
    expect_equal(sum(all_rows$markers[[mk]]$combinations$posterior), 1, tolerance = 1e-9)
  }
})

test_that("a related unknown that cannot be is an error", {
  case <- read_case(example_file("example-peaks.csv"), example_file("example-references.csv"),
                    example_file("identifiler-frequencies.csv"), markers = "TH01")
  expect_error(hypothesis(3, c("victim", "suspect"), relative = related_to("suspect", "sibling")),
               "conditioned on as a contributor")
  expect_error(hypothesis(1, "victim", relative = related_to("suspect", "sibling")),
               "needs an unknown contributor")
  expect_error(hypothesis(3, relative = list(related_to("suspect", "sibling"),
                                             related_to("victim", "sibling"))),
               "one related unknown per hypothesis")
  expect_error(build_model(case, hypothesis(2, relative = related_to("brother", "sibling"))),
               "'brother' is not a typed reference of the case")
  expect_error(related_to("suspect", "neighbour"), "relationship must be one of")
  expect_error(related_to("suspect"), "either a relationship or kappa")
  expect_error(related_to("suspect", "sibling", kappa = c(1, 0, 0)), "either a relationship or kappa")
  expect_error(related_to("suspect", kappa = c(0.5, 0.6, 0)), "kappa must be three probabilities")
  expect_error(related_to("suspect", kappa = c(-0.1, 1.1, 0)), "kappa must be three probabilities")
  expect_equal(related_to("suspect", "Half_Sib")$kappa, c(0.5, 0.5, 0))
  expect_equal(related_to("suspect", "brother")$relationship, "full sibling")
  # The native reader's own checks.
  args <- build_model(case, hypothesis(2, relative = related_to("suspect", "sibling")))$args
  bad <- args
  bad$relKappa <- c(0.5, 0.6, 0)
  expect_error(profile_loglik(bad), "'relKappa' must sum to 1")
  bad <- args
  bad$relContrib <- 5L
  expect_error(profile_loglik(bad), "'relContrib' must be a contributor")
  bad <- args
  bad$knownGeno[2] <- 0L
  bad$relContrib <- 1L
  expect_error(profile_loglik(bad), "must be an unknown one")
})

test_that("the listed combinations of a related unknown are its terms, one per combination", {
  n_checked <- 0
  for (seed in 1:60) {
    rc <- relative_case(seed)
    if (is.null(rc)) next
    case <- rc$case
    args <- c(case_args(case), rc$extra)
    p <- ref_decode(case$param, case$n_contrib, case$n_contrib + 3, 0)
    settings <- list(drop_in_prob = case$drop_in_prob, threshold = case$threshold,
                     fst = case$fst, drop_in_rate = case$drop_in_rate)
    for (m in seq_along(case$markers)) {
      mk <- case$markers[[m]]
      res <- .Call("peakgamma_marker_combinations", args, m, PACKAGE = "peakgamma")
      # Every combination once, each term as the independent evaluation forms it.
      expect_false(anyDuplicated(res$genotypes) > 0)
      unknown <- which(case$known[m, ] < 0)
      n_a <- length(mk$freq)
      heights <- ref_heights(mk, case$n_rep)
      want <- apply(res$genotypes, 1, function(g) {
        g <- g + 1
        dose <- matrix(0, n_a, case$n_contrib)
        for (c in seq_len(case$n_contrib)) {
          for (a in mk$geno[g[c], ] + 1) dose[a, c] <- dose[a, c] + 1
        }
        prior <- if (rc$relative$rows[m] >= 0) {
          ref_relative_prior(mk, g[unknown], match(rc$relative$contrib, unknown),
                             rc$relative$rows[m] + 1, rc$relative$kappa, case$fst)
        } else {
          ref_geno_prior(mk, g[unknown], case$fst)
        }
        prior * exp(ref_term(mk, ref_shapes(mk, dose, p), heights, p, settings))
      })
      expect_equal(res$terms, want, tolerance = 1e-9)
      expect_equal(sum(res$terms), res$likelihood, tolerance = 1e-12)
      n_checked <- n_checked + 1
    }
  }
  expect_gt(n_checked, 40)
})

test_that("the planner counts every part of a related unknown", {
  case <- suppressMessages(read_case(example_file("example-peaks.csv"),
                                     example_file("example-references.csv"),
                                     example_file("identifiler-frequencies.csv"), markers = "TH01"))
  plan_of <- function(hyp, engine) {
    args <- peakgamma:::point_args(build_model(case, hyp), list(mixture = c(0.3, 0.4, 0.3), mean = 1500,
                                                     cv = 0.2, slope = 1, stutter = 0.05))
    .Call("peakgamma_marker_plan", args, match(engine, c("auto", "allelesum", "enumerate")) - 1L,
          PACKAGE = "peakgamma")
  }
  unrelated <- hypothesis(3, "victim")
  model <- build_model(case, unrelated)
  n_g <- model$args$nG
  n_a <- model$args$nA
  suspect <- unlist(case$references[case$references$person == "suspect", c("allele1", "allele2")])
  ibd <- if (suspect[1] == suspect[2]) 1 else 2
  for (kin in list(list("full sibling", c(TRUE, TRUE, TRUE)), list("parent-child", c(FALSE, TRUE, FALSE)),
                   list("first cousin", c(TRUE, TRUE, FALSE)))) {
    hyp <- hypothesis(3, "victim", relative = related_to("suspect", kin[[1]]))
    parts <- c(n_g^2, ibd * n_a * n_g, n_g)[kin[[2]]]
    expect_equal(plan_of(hyp, "enumerate")$combinations, sum(parts), label = kin[[1]])
    # The allele-wise work grows with the number of programmes.
    expect_gt(plan_of(hyp, "allelesum")$work, plan_of(unrelated, "allelesum")$work)
  }
})
