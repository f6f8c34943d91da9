# The investigative search: every reference of a database as one of the
# unknown contributors of a fitted Hd.

search_markers <- c("D8S1179", "D21S11", "D7S820", "CSF1PO", "D3S1358", "TH01", "D13S317",
                    "D16S539", "vWA", "TPOX", "D18S51", "FGA")

# A three-person mixture (victim 0.6, B 0.25, C 0.15) in two replicates and
# the fit of Hd: the victim and two unknowns.
search_case <- function(markers = search_markers, fst = 0, unseen = "each") {
  refs <- draw_references(c("victim", "B", "C"), markers, seed = 41)
  peaks <- simulate_peaks(refs, c("victim", "B", "C"), c(0.6, 0.25, 0.15), mean = 2500,
                          cv = 0.2, slope = 0.997, stutter = 0.06, replicates = 2, seed = 42)
  case <- suppressMessages(suppressWarnings(read_case(
    peaks, refs[refs$person == "victim", ], freq_file, markers = markers, unseen = unseen)))
  fit <- suppressWarnings(fit_hypothesis(case, hypothesis(3, "victim", fst = fst, name = "Hd"),
                                         starts = 1, hessian = FALSE, progress = FALSE))
  list(refs = refs, case = case, fit = fit)
}

# The log10 LR of `person` as unknown k, evaluated in full: his genotype a
# reference of the case, conditioned on right after the victim at k's
# proportion, against Hd, both at the Hd estimates and on the markers he
# has.
rebuilt_as_unknown <- function(fit, genotype, k, reference = FALSE) {
  case <- fit$model$case
  mk <- intersect(case$markers, genotype$marker)
  case$markers <- mk
  case$frequencies <- case$frequencies[mk]
  case$peaks <- case$peaks[case$peaks$marker %in% mk, ]
  case$references <- rbind(case$references[case$references$marker %in% mk, ], genotype)
  case$persons <- c(case$persons, genotype$person[1])
  hd <- fit$model$hypothesis
  hp <- hd
  hp$conditioned <- c(hp$conditioned, genotype$person[1])
  e <- fit$estimate
  w <- unname(e$mixture)
  at <- function(hyp, mixture) {
    model <- build_model(case, hyp)
    if (reference) return(ref_loglik_model(model, mixture, e$mean, e$cv, e$slope, e$stutter))
    loglik(model, mixture = mixture, mean = e$mean, cv = e$cv, slope = e$slope,
           stutter = e$stutter)
  }
  (at(hp, c(w[1], w[1 + k], w[-c(1, 1 + k)])) - at(hd, w)) / log(10)
}

test_that("the true minor contributors of a three-person mixture rank first and second", {
  s <- search_case()
  random <- draw_references(sprintf("R%03d", 1:200), search_markers, seed = 43)
  db <- rbind(random[1:(12 * 120), ], s$refs[s$refs$person %in% c("B", "C"), ],
              random[-(1:(12 * 120)), ])
  found <- investigative_search(s$fit, db, top = 5)
  expect_s3_class(found, "pg_search")
  expect_identical(attr(found, "searched"), 202L)
  expect_setequal(found$person[1:2], c("B", "C"))
  # B is the larger unknown, C the smaller: each found in his own place.
  expect_identical(found$best[match(c("B", "C"), found$person)], c("U1", "U2"))
  expect_gt(found$log10_lr[2], 3)
  expect_lt(found$log10_lr[3], 0)
  expect_false(is.unsorted(rev(found$log10_lr)))
  # The LR as any unknown is the mean of the LRs as each.
  lr_k <- 10^as.matrix(found[c("log10_lr_U1", "log10_lr_U2")])
  expect_equal(found$log10_lr, unname(log10(rowMeans(lr_k))), tolerance = 1e-12)
  expect_output(print(found[1:2, ]), "rank person")
  expect_output(print(found), "202 references as unknowns of Hd \\(U1 0.[0-9]+, U2 0.[0-9]+\\), at its fit")
})

test_that("each candidate's LR is that of Hd with him conditioned as the unknown", {
  markers <- c("D8S1179", "TH01", "TPOX")
  people <- draw_references(sprintf("P%d", 1:3), markers, seed = 44)
  # P3 lacks TPOX: his LR is that of the other markers, exactly.
  people <- people[!(people$person == "P3" & people$marker == "TPOX"), ]
  # With "merge" the rebuilt models would list a candidate's unseen alleles
  # apart: only "each" gives the same allele lists.
  for (cs in list(list(fst = 0, unseen = "each"), list(fst = 0.03, unseen = "each"))) {
    s <- search_case(markers, fst = cs$fst, unseen = cs$unseen)
    db <- rbind(s$refs[s$refs$person %in% c("B", "C"), ], people)
    found <- investigative_search(s$fit, db, top = 10)
    label <- sprintf("fst %g, %s", cs$fst, cs$unseen)
    expect_identical(found$left_out[found$person == "P3"], "TPOX", label = label)
    for (p in found$person) {
      g <- db[db$person == p, ]
      for (k in 1:2) {
        want <- rebuilt_as_unknown(s$fit, g, k)
        got <- found[[paste0("log10_lr_U", k)]][found$person == p]
        expect_lt(abs(got - want), 1e-9, label = sprintf("%s, %s as U%d", label, p, k))
      }
    }
  }
  # The reference evaluation (dgamma/pgamma) of both hypotheses, on two
  # markers.
  s <- search_case(c("TH01", "TPOX"), fst = 0.03)
  found <- investigative_search(s$fit, s$refs[s$refs$person == "C", ])
  want <- rebuilt_as_unknown(s$fit, s$refs[s$refs$person == "C", ], 2, reference = TRUE)
  expect_lt(abs(found$log10_lr_U2 - want), 1e-9)
})

test_that("without coancestry the LR is the Hd posterior of the genotype over its prior", {
  s <- search_case(c("TH01", "D8S1179"))
  dec <- deconvolve(s$fit, top = Inf)
  model <- s$fit$model
  c_ref <- s$refs[s$refs$person == "C", ]
  found <- investigative_search(s$fit, c_ref)
  for (k in 1:2) {
    lab <- paste0("U", k)
    ratio <- vapply(names(model$markers), function(mk) {
      g <- c_ref[c_ref$marker == mk, ]
      alleles <- model$markers[[mk]]$alleles
      f <- model$case$frequencies[[mk]][alleles]
      i <- sort(match(c(g$allele1, g$allele2), alleles))
      name <- paste(alleles[i], collapse = "/")
      post <- dec$markers[[mk]]$marginals[[lab]]
      prior <- (if (i[1] == i[2]) 1 else 2) * prod(f[i])
      log10(post$probability[post$genotype == name] / prior)
    }, numeric(1))
    expect_equal(found[[paste0("log10_lr_", lab)]], sum(ratio), tolerance = 1e-9)
  }
})

test_that("a search that cannot be made says why", {
  s <- search_case(c("TH01", "TPOX"))
  case <- s$case
  sibling <- suppressWarnings(fit_hypothesis(
    case, hypothesis(2, relative = related_to("victim", "full sibling")), starts = 1,
    hessian = FALSE, progress = FALSE))
  known <- suppressWarnings(fit_hypothesis(case, hypothesis(1, "victim"), starts = 1,
                                           hessian = FALSE, progress = FALSE))
  cases <- list(
    list(quote(investigative_search(case, s$refs)), "fit must come from fit_hypothesis()"),
    list(quote(investigative_search(s$fit, s$refs, top = 0)), "top must be a whole number"),
    list(quote(investigative_search(sibling, s$refs)),
         "the hypothesis has a related unknown (U1 full sibling of victim)"),
    list(quote(investigative_search(known, s$refs)),
         "the hypothesis has no unknown contributor for a candidate to be"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE)
})
