# Deconvolution of a fitted simulated case, and its profile plot.

test_that("deconvolution puts a clear major's genotype first at every marker", {
  refs <- draw_references(c("major", "minor"), markers6, seed = 7)
  peaks <- simulate_peaks(refs, c("major", "minor"), mixture = c(0.85, 0.15),
                          mean = 2500, cv = 0.15, replicates = 1, seed = 8)
  case <- read_case(peaks, NULL, freq_file)
  fit <- fit_hypothesis(case, hypothesis(2, model_stutter = FALSE), starts = 1,
                        hessian = FALSE, progress = FALSE)
  dec <- deconvolve(fit, top = 1000)
  major <- refs[refs$person == "major", ]
  truth <- paste(major$allele1, major$allele2, sep = "/")
  expect_identical(dec$best$U1, truth)
  expect_named(dec, c("best", "markers"))
  expect_identical(dec$best$marker, markers6)
  expect_named(dec$markers, markers6)
  for (m in seq_along(markers6)) {
    # The best combination's rows of the genotype table count from 1.
    rows <- dec$markers[[m]]$best_rows
    geno <- fit$model$markers[[m]]$genotypes
    expect_identical(paste(geno[rows, 1], geno[rows, 2], sep = "/"),
                     unlist(dec$best[m, c("U1", "U2")], use.names = FALSE))
    expect_identical(dec$markers[[m]]$marginals$U1$genotype[1], truth[m])
    expect_equal(sum(dec$markers[[m]]$combinations$posterior), 1, tolerance = 1e-12)
    expect_equal(sum(dec$markers[[m]]$marginals$U2$probability), 1, tolerance = 1e-12)
  }
  # The plot's table: observed peaks sit at listed alleles, expected heights
  # are positive where the best combination carries an allele.
  png(tempfile(fileext = ".png"))
  tab <- plot_profile(fit, dec)
  expect_identical(plot(fit, deconvolution = dec), tab)
  dev.off()
  expect_error(plot_profile(fit, dec$markers), "deconvolution must come from deconvolve\\(\\) of this fit")
  expect_true(all(tab$kind[tab$observed >= 50] %in% c("allele", "stutter", "drop-in")))
  expect_true(all(tab$expected[tab$kind == "allele"] > 0))
})

test_that("deconvolution gives finite posteriors where every term underflows", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  fit <- fit_hypothesis(case, hypothesis(2, "victim"), starts = 1, hessian = FALSE,
                        progress = FALSE)
  # At so small a CV the marker's log-likelihood is about -5700: every term
  # is 0 as a double, so the listing of every combination cannot give the
  # posteriors; the allele-wise sums, kept on the log scale, do.
  fit$estimate$cv <- 1e-3
  expect_error(deconvolve(fit, top = Inf),
               paste0("^marker TH01: every genotype combination's term is 0 ",
                      ".*log-likelihood is -5[0-9]{3}\\.[0-9]{2}\\), so the ",
                      "posterior probabilities cannot be computed$"))
  dec <- deconvolve(fit)
  for (mk in names(dec$markers)) {
    expect_true(all(is.finite(dec$markers[[mk]]$combinations$posterior)))
    expect_equal(sum(dec$markers[[mk]]$marginals$U1$probability), 1, tolerance = 1e-9)
  }
})

test_that("posteriors by the allele-wise sums equal those of the listing of every combination", {
  persons <- c("p1", "p2", "p3")
  refs <- draw_references(persons, markers6[1:3], seed = 21)
  peaks <- simulate_peaks(refs, persons, mixture = c(0.55, 0.3, 0.15), mean = 1500,
                          cv = 0.2, replicates = 2, seed = 22)
  case <- read_case(peaks, refs[refs$person == "p1", ], freq_file)
  cases <- list(
    "two unknowns, drop-in" = hypothesis(3, "p1"),
    "coancestry" = hypothesis(3, "p1", fst = 0.02),
    "no drop-in, no stutter" = hypothesis(3, "p1", drop_in_prob = 0, model_stutter = FALSE),
    "sibling of p1" = hypothesis(2, relative = related_to("p1", "full sibling"), fst = 0.01),
    "parent of p1" = hypothesis(3, relative = related_to("p1", "parent-child")),
    "stutter alleles" = hypothesis(2, "p1", stutter_alleles = TRUE)
  )
  key <- function(tab) do.call(paste, c(unname(as.list(tab[setdiff(names(tab), "posterior")])),
                                        sep = " "))
  for (what in names(cases)) {
    # Estimates at a bound of their range are as good a point as any here.
    fit <- suppressWarnings(fit_hypothesis(case, cases[[what]], starts = 1, hessian = FALSE,
                                           progress = FALSE))
    summed <- deconvolve(fit, top = 4)
    listed <- deconvolve(fit, top = Inf)
    for (mk in names(listed$markers)) {
      lab <- sprintf("%s, %s", what, mk)
      # The listing may hold a combination once per part of a relative's prior.
      all <- listed$markers[[mk]]$combinations
      post <- tapply(all$posterior, key(all), sum)
      post <- sort(post, decreasing = TRUE)
      got <- summed$markers[[mk]]$combinations
      expect_equal(got$posterior, unname(as.numeric(post[seq_len(nrow(got))])),
                   tolerance = 1e-9, label = lab)
      expect_identical(key(got)[1], names(post)[1], label = lab)
      for (u in names(summed$markers[[mk]]$marginals)) {
        s <- summed$markers[[mk]]$marginals[[u]]
        l <- listed$markers[[mk]]$marginals[[u]]
        expect_equal(s$probability, l$probability[match(s$genotype, l$genotype)],
                     tolerance = 1e-9, label = paste(lab, u))
      }
      expect_identical(summed$markers[[mk]]$best_rows, listed$markers[[mk]]$best_rows,
                       label = lab)
    }
  }
})

test_that("deconvolution checks its cost before anything is evaluated", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  fit <- suppressWarnings(fit_hypothesis(case, hypothesis(3, "victim"), starts = 1,
                                         hessian = FALSE, progress = FALSE))
  old <- options(peakgamma.max_combinations = 2)
  on.exit(options(old))
  expect_error(deconvolve(fit, top = Inf),
               paste0("^the deconvolution would take too long: TH01 \\(listing of 1e\\+02 ",
                      "genotype combinations: every combination asked for \\(top = Inf\\)\\)"),
               class = "peakgamma_infeasible")
  expect_error(deconvolve(fit), "allele-wise sums: work of about", class = "peakgamma_infeasible")
  options(peakgamma.max_combinations = 1e9)
  expect_s3_class(deconvolve(fit), "pg_deconvolution")
})

test_that("a search past its budget lists exact posteriors and says it is not proven", {
  persons <- c("p1", "p2", "p3")
  refs <- draw_references(persons, markers6[1:2], seed = 31)
  peaks <- simulate_peaks(refs, persons, mixture = c(0.5, 0.3, 0.2), mean = 1500,
                          cv = 0.2, replicates = 1, seed = 32)
  case <- read_case(peaks, NULL, freq_file)
  fit <- suppressWarnings(fit_hypothesis(case, hypothesis(3), starts = 1, hessian = FALSE,
                                         progress = FALSE))
  args <- peakgamma:::point_args(fit$model, fit$estimate)
  listed <- peakgamma:::marker_combinations(args, 1)
  key <- function(g) apply(g, 1, paste, collapse = " ")
  terms <- tapply(listed$terms / listed$likelihood, key(listed$genotypes), sum)
  res <- .Call("peakgamma_marker_posteriors", args, 1L, 3, 0, PACKAGE = "peakgamma")
  expect_false(res$complete)
  expect_length(res$posterior, 3)
  expect_equal(res$posterior, unname(as.numeric(terms[key(res$genotypes)])), tolerance = 1e-9)
  old <- options(peakgamma.max_combinations = 1e9)
  on.exit(options(old))
  # Through deconvolve() the exact search has its budget; the marginals sum to 1.
  dec <- deconvolve(fit, top = 3)
  expect_equal(sum(peakgamma:::marker_posteriors(args, 1, 3, 3, fit$model$markers[[1]])$marginals[, 2]),
               1, tolerance = 1e-9)
  expect_identical(names(dec$markers), markers6[1:2])
})

test_that("deconvolution prices a marker's programmes by the engine's cost under the model's stutter types", {
  refs <- draw_references(c("A", "B"), c("D8S1179", "vWA"), seed = 11)
  peaks <- simulate_peaks(refs, c("A", "B"), c(0.7, 0.3), mean = 1500, cv = 0.2,
                          stutter = c(back = 0.08, forward = 0.02), markers = c("D8S1179", "vWA"),
                          seed = 2)
  case <- read_case(peaks, refs, freq_file, markers = c("D8S1179", "vWA"))
  # The work of the posteriors from the engine's cost of whole programmes:
  # one with every unknown, then for the marginals and each of the search's
  # expansions (2 u + top u of them per genotype) one with an unknown held
  # at a genotype.
  cost <- function(a) .Call("peakgamma_marker_plan", a, 1L, PACKAGE = "peakgamma")$work
  priced <- function(args, top) {
    known <- matrix(args$knownGeno, args$nM)
    u <- rowSums(known < 0)
    related <- if (peakgamma:::has_relative(args)) args$relContrib + 1L else 0L
    held <- known
    held[, rev(setdiff(seq_len(args$nC), related))[1]] <- 0L
    fewer <- args
    fewer$knownGeno <- as.integer(held)
    cost(args) + (2 * u + top * u) * args$nG * cost(fewer)
  }
  plan_of <- function(types, relative = NULL) {
    model <- build_model(case, hypothesis(4, "A", relative = relative, stutter = types,
                                          stutter_alleles = TRUE))
    args <- peakgamma:::point_args(model, peakgamma:::typical_point(4, model$hypothesis))
    list(used = peakgamma:::deconvolution_plan(args, 5, c("a", "b"))$work, priced = priced(args, 5),
         eval = cost(args))
  }
  # Back stutter alone, also with a related unknown (held: the last
  # unrelated one), and back and forward stutter, whose programmes cost what
  # the typed state costs.
  for (case_types in list(list("back", NULL), list("back", related_to("B", "full sibling")),
                          list(c("back", "forward"), NULL))) {
    p <- plan_of(case_types[[1]], case_types[[2]])
    expect_equal(p$used, p$priced)
  }
  back <- plan_of("back")
  expect_true(all(p$used > back$used))
  # A limit between the two estimates stops the deconvolution before it runs.
  model <- build_model(case, hypothesis(4, "A", stutter = c("back", "forward"),
                                        stutter_alleles = TRUE))
  args <- peakgamma:::point_args(model, peakgamma:::typical_point(4, model$hypothesis))
  old <- options(peakgamma.max_combinations = sqrt(max(back$used) * max(p$used)))
  on.exit(options(old))
  expect_error(peakgamma:::deconvolution_plan(args, 5, names(model$markers)),
               class = "peakgamma_infeasible")
})
