# Other people in the place of the person of interest: each person's LR from
# the genotype table against a model rebuilt with his genotype.

nc_markers <- c("D8S1179", "TH01", "TPOX")

# A fitted pair for the shipped example case: the suspect in Hp, an unknown
# in his place in Hd.
nc_lr <- function(markers = nc_markers, fst = 0, unseen = "each") {
  case <- suppressMessages(suppressWarnings(read_case(
    example_file("example-peaks.csv"), example_file("example-references.csv"), freq_file,
    markers = markers, unseen = unseen)))
  quiet_lr(case, hypothesis(2, "suspect", model_stutter = FALSE, fst = fst),
           hypothesis(2, model_stutter = FALSE, fst = fst))
}

# A quick fit of a pair; whether the optimiser met a bound does not matter
# to the substitutions, which are at whatever was fitted.
quiet_lr <- function(case, hp, hd) {
  suppressWarnings(likelihood_ratio(case, hp, hd, starts = 1, hessian = FALSE,
                                    progress = FALSE))
}

# The log10 LR of a person in the suspect's place, evaluated in full: his
# genotype as the suspect's reference, both models rebuilt, each hypothesis
# at its fitted parameters.
rebuilt_log10_lr <- function(lr, genotype) {
  case <- lr$hp$model$case
  refs <- case$references
  for (k in seq_len(nrow(genotype))) {
    at <- refs$person == "suspect" & refs$marker == genotype$marker[k]
    refs[at, c("allele1", "allele2")] <- genotype[k, c("allele1", "allele2")]
  }
  case$references <- refs
  at_fit <- function(fit) {
    e <- fit$estimate
    loglik(build_model(case, fit$model$hypothesis), mixture = unname(e$mixture),
           mean = e$mean, cv = e$cv, slope = e$slope, stutter = e$stutter)
  }
  (at_fit(lr$hp) - at_fit(lr$hd)) / log(10)
}

test_that("each person's LR from the table is the LR of the rebuilt models", {
  case <- suppressMessages(suppressWarnings(read_case(
    example_file("example-peaks.csv"), example_file("example-references.csv"), freq_file,
    markers = nc_markers)))
  # Hd with unrelated unknowns, and with a relative of the person of
  # interest, whose genotype Hd then depends on.
  pairs <- list(
    unrelated = function(fst) nc_lr(fst = fst),
    brother = function(fst) {
      quiet_lr(case, hypothesis(2, "suspect", model_stutter = FALSE, fst = fst),
               hypothesis(2, relative = related_to("suspect", "full sibling"),
                          model_stutter = FALSE, fst = fst))
    })
  people <- draw_references(sprintf("P%d", 1:4), nc_markers, seed = 11)
  for (hd in names(pairs)) for (fst in c(0, 0.02)) {
    lr <- pairs[[hd]](fst)
    found <- database_search(lr, people, top = 4)
    for (p in found$person) {
      expected <- rebuilt_log10_lr(lr, people[people$person == p, ])
      expect_lt(abs(found$log10_lr[found$person == p] - expected), 1e-10,
                label = sprintf("%s, fst %g, %s", hd, fst, p))
    }
    # The suspect's own genotype gives the observed LR.
    nc <- non_contributor_test(lr, n = 10)
    expect_lt(abs(nc$observed - sum(lr$per_marker$log10_lr)), 1e-10, label = hd)
  }
})

# Every genotype the model lists at marker `mk` of a one-marker pair: the
# genotypes (allele-name pairs), the model's allele frequencies (normalised)
# and each genotype's log10 LR from the database search.
every_genotype <- function(lr, mk) {
  geno <- lr$hp$model$markers[[mk]]$genotypes
  every <- data.frame(person = sprintf("G%d", seq_len(nrow(geno))), marker = mk,
                      allele1 = geno[, 1], allele2 = geno[, 2])
  table_lr <- database_search(lr, every, top = nrow(every))
  freqs <- lr$hp$model$case$frequencies[[mk]]
  f <- c(freqs, rest = 1 - sum(freqs))[lr$hp$model$markers[[mk]]$alleles]
  list(geno = geno, f = f / sum(f),
       value = table_lr$log10_lr[match(every$person, table_lr$person)])
}

# The drawn log10 LRs `drawn` (n of them) fall on the genotypes' values
# `value` with the probabilities `prob`, within five standard errors;
# genotypes of equal LR pool their probabilities.
expect_drawn_shares <- function(drawn, value, prob, n) {
  expected <- tapply(prob, signif(value, 12), sum)
  seen <- table(factor(signif(drawn, 12), levels = names(expected))) / n
  expect_equal(sum(seen), 1)
  expect_true(all(abs(seen - expected) <= 5 * sqrt(expected * (1 - expected) / n) + 1e-12))
}

test_that("random people carry genotypes with their Hardy-Weinberg probabilities", {
  lr <- nc_lr(markers = "D8S1179")
  g <- every_genotype(lr, "D8S1179")
  geno <- g$geno
  f <- g$f
  prob <- ifelse(geno[, 1] == geno[, 2], 1, 2) * f[geno[, 1]] * f[geno[, 2]]
  n <- 4e4
  nc <- non_contributor_test(lr, n = n, seed = 3)
  expect_drawn_shares(nc$log10_lr, g$value, prob, n)
  expect_equal(nc$share, mean(nc$log10_lr >= nc$observed - 1e-9))
  expect_identical(non_contributor_test(lr, n = 100, seed = 3)$log10_lr,
                   non_contributor_test(lr, n = 100, seed = 3)$log10_lr)
})

test_that("relatives of the person of interest carry genotypes with their kinship probabilities", {
  lr <- nc_lr(markers = "D8S1179")
  g <- every_genotype(lr, "D8S1179")
  geno <- g$geno
  f <- g$f
  own <- unlist(lr$hp$model$case$references[lr$hp$model$case$references$person == "suspect",
                                             c("allele1", "allele2")])
  # P(relative = g | suspect = ab): kappa0 2 f_x f_y (f_x^2), kappa1 half the
  # chance for each of a and b that g carries it and the other allele is
  # drawn, kappa2 g = ab.
  half <- function(i) ifelse(geno[, 1] == i, f[geno[, 2]], ifelse(geno[, 2] == i, f[geno[, 1]], 0))
  hw <- ifelse(geno[, 1] == geno[, 2], 1, 2) * f[geno[, 1]] * f[geno[, 2]]
  one <- if (own[1] == own[2]) half(own[1]) else (half(own[1]) + half(own[2])) / 2
  same <- (geno[, 1] == own[1] & geno[, 2] == own[2]) | (geno[, 1] == own[2] & geno[, 2] == own[1])
  for (kin in list(list("full sibling", c(1 / 4, 1 / 2, 1 / 4)), list(c(0.1, 0.2, 0.7), c(0.1, 0.2, 0.7)))) {
    prob <- kin[[2]][1] * hw + kin[[2]][2] * one + kin[[2]][3] * same
    n <- 4e4
    nc <- non_contributor_test(lr, n = 10, seed = 3, relatives = kin[[1]], n_relatives = n)
    expect_drawn_shares(nc$relatives$log10_lr, g$value, prob, n)
    expect_equal(nc$relatives$share, mean(nc$relatives$log10_lr >= nc$observed - 1e-9))
    expect_equal(nrow(summary(nc)), 2)
  }
  # The random people are drawn as without relatives.
  expect_identical(non_contributor_test(lr, n = 50, seed = 3, relatives = "sibling")$log10_lr,
                   non_contributor_test(lr, n = 50, seed = 3)$log10_lr)
  expect_output(print(non_contributor_test(lr, n = 50, relatives = "parent")),
                "50 relatives \\(parent-child\\) of suspect")
  expect_error(non_contributor_test(lr, n = 50, relatives = "friend"), "relationship must be one of")
  expect_error(non_contributor_test(lr, n = 50, relatives = c(1, 1, 1)), "kappa must be")
})

test_that("the share, its bound and the printed summary", {
  lr <- nc_lr()
  nc <- non_contributor_test(lr, n = 2000, seed = 1)
  expect_s3_class(nc, "pg_noncontrib")
  expect_length(nc$log10_lr, 2000)
  expect_equal(nc$upper_95, stats::qbeta(0.95, nc$exceed + 1, 2000 - nc$exceed))
  none <- nc
  none$exceed <- 0
  none$upper_95 <- 1 - 0.05^(1 / 2000)
  expect_output(print(none), "LR >= the observed:  *0 of 2,000 \\(p < 1/2,000; 95% upper bound 0.0015")
  # The share with an LR of at least 1, with its exact bound.
  expect_identical(nc$exceed_1, sum(nc$log10_lr >= 0))
  expect_equal(nc$upper_95_1, stats::qbeta(0.95, nc$exceed_1 + 1, 2000 - nc$exceed_1))
  some <- nc
  some$exceed_1 <- 7
  some$share_1 <- 7 / 2000
  some$upper_95_1 <- stats::qbeta(0.95, 8, 1993)
  expect_output(print(some), "LR >= 1:  *7 of 2,000 \\(share 0.0035; 95% upper bound 0.00656\\)")
  expect_false(any(grepl("median", capture.output(print(nc)))))
  expect_output(print(nc), "Non-contributor test: 2,000 random people in place of suspect")
  s <- summary(nc)
  expect_equal(s$observed, nc$observed)
  expect_equal(s$max, max(nc$log10_lr))
  expect_equal(s$upper_95_1, nc$upper_95_1)
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  expect_identical(plot(nc), nc)
  grDevices::dev.off()
  unlink(file)
})

test_that("the database search ranks, and leaves out what it cannot place", {
  case <- read_case(small_peaks, small_refs, small_freqs, unseen = "merge")
  lr <- quiet_lr(case, hypothesis(2, "suspect", model_stutter = FALSE),
                 hypothesis(2, model_stutter = FALSE))
  db <- data.frame(person = c("A", "A", "B", "C", "C", "D", "D"),
                   marker = c("TH01", "TPOX", "TH01", "TH01", "TPOX", "TH01", "TPOX"),
                   allele1 = c("7", "8", "6", "6", "8", "6", "8"),
                   allele2 = c("9.3", "11", "9.3", "9.3", "13", "9.3", "12"))
  found <- database_search(lr, db, top = 10)
  expect_identical(attr(found, "searched"), 4L)
  expect_identical(found$rank, 1:4)
  expect_false(is.unsorted(rev(found$log10_lr)))
  # The suspect's genotype as A: the observed marker values.
  a <- found[found$person == "A", ]
  expect_equal(c(a$TH01, a$TPOX), lr$per_marker$log10_lr, tolerance = 1e-10)
  expect_identical(a$left_out, "")
  # B lacks TPOX: left out, named, its LR the one of TH01.
  b <- found[found$person == "B", ]
  expect_identical(b$left_out, "TPOX")
  expect_identical(b$markers, 1L)
  expect_equal(b$log10_lr, b$TH01)
  # With unseen = "merge" an unlisted allele (13) is the merged allele, as
  # 12 is (listed neither by a peak nor by a reference).
  c_row <- found[found$person == "C", ]
  d_row <- found[found$person == "D", ]
  expect_equal(c_row$TPOX, d_row$TPOX)
  expect_identical(c_row$left_out, "")
  expect_identical(nrow(database_search(lr, db, top = 2)), 2L)

  # Without a merged allele, an allele missing from the table leaves its
  # marker out, named.
  full <- small_freqs
  full$frequency <- c(0.3, 0.3, 0.4, 0.5, 0.3, 0.2)
  lr_full <- quiet_lr(read_case(small_peaks, small_refs, full),
                      hypothesis(2, "suspect", model_stutter = FALSE),
                      hypothesis(2, model_stutter = FALSE))
  found <- database_search(lr_full, db, top = 10)
  expect_identical(found$left_out[found$person == "C"],
                   "TPOX (allele 13 not in the frequency table)")
  expect_true(is.na(found$TPOX[found$person == "C"]))
})

test_that("bad arguments are refused with the reason", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  fit_pair <- function(hp, hd) {
    quiet_lr(case, hp, hd)
  }
  lr <- fit_pair(hypothesis(2, "suspect", model_stutter = FALSE),
                 hypothesis(2, model_stutter = FALSE))
  cases <- list(
    list(quote(non_contributor_test(lr$hp)), "lr must come from likelihood_ratio()"),
    list(quote(non_contributor_test(lr, n = 0)), "n must be a whole number, at least 1"),
    list(quote(non_contributor_test(lr, seed = "a")), "seed must be a whole number or NULL"),
    list(quote(database_search(lr, small_refs, top = 1.5)), "top must be a whole number")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE)
  expect_error(database_search(lr, 3))
  both <- fit_pair(hypothesis(3, c("victim", "suspect"), model_stutter = FALSE),
                   hypothesis(3, "victim", model_stutter = FALSE))
  expect_s3_class(non_contributor_test(both, n = 10), "pg_noncontrib")
  none <- fit_pair(hypothesis(2, "suspect", model_stutter = FALSE),
                   hypothesis(2, "suspect", model_stutter = FALSE))
  expect_error(non_contributor_test(none, n = 10),
               "the person of interest must be exactly one reference that Hp conditions on and Hd does not; found 0",
               fixed = TRUE)
  two <- fit_pair(hypothesis(2, c("victim", "suspect"), model_stutter = FALSE),
                  hypothesis(2, model_stutter = FALSE))
  expect_error(database_search(two, small_refs),
               "found 2: victim, suspect", fixed = TRUE)
})
