# Replicates with their own mean, cv and stutter, and replicates that did not
# type a marker: both engines against the independent evaluation, a fit that
# recovers two template amounts, and a case read from a wide export.

replicate_freqs <- data.frame(
  marker = rep(c("TH01", "TPOX", "D8S1179"), c(5, 4, 5)),
  allele = c("6", "7", "8", "9", "9.3", "8", "9", "10", "11", "11", "12", "13", "14", "15"),
  frequency = c(0.23, 0.19, 0.12, 0.15, 0.31, 0.54, 0.12, 0.06, 0.28, 0.08, 0.15, 0.3, 0.22, 0.25))

# A wide export of three replicates; the third did not type D8S1179 (no row).
replicate_export <- function(n_rep = 3, untyped = TRUE) {
  rows <- c(
    "rep1\tTH01\t6\t820\t7\t300\t9.3\t640", "rep1\tTPOX\t8\t1450\t11\t380\t\t",
    "rep1\tD8S1179\t12\t610\t13\t590\t14\t260",
    "rep2\tTH01\t6\t410\t7\t120\t9.3\t350", "rep2\tTPOX\t8\t700\t11\t160\t\t",
    "rep2\tD8S1179\t12\t300\t13\t280\t14\t110",
    "rep3\tTH01\t6\t1210\t7\t520\t9.3\t990", "rep3\tTPOX\t8\t2100\t11\t600\t\t",
    if (!untyped) "rep3\tD8S1179\t12\t900\t13\t800\t14\t380")
  keep <- startsWith(rows, paste0("rep", seq_len(n_rep), "\t", collapse = "|")) |
    substr(rows, 1, 4) %in% paste0("rep", seq_len(n_rep))
  f <- tempfile(fileext = ".txt")
  writeLines(c("Sample Name\tMarker\tAllele 1\tHeight 1\tAllele 2\tHeight 2\tAllele 3\tHeight 3",
               rows[keep]), f)
  f
}

replicate_refs <- data.frame(person = "victim", marker = c("TH01", "TPOX", "D8S1179"),
                             allele1 = c("6", "8", "12"), allele2 = c("9.3", "8", "13"))

read_replicates <- function(n_rep = 3, untyped = TRUE) {
  suppressMessages(read_case(replicate_export(n_rep, untyped), replicate_refs, replicate_freqs,
                             absent_rows = if (untyped) "not typed" else "error"))
}

test_that("a replicate without a row at a marker is read as not typed there, and adds nothing", {
  expect_error(suppressMessages(read_case(replicate_export(), replicate_refs, replicate_freqs)),
               "absent_rows")
  expect_message(read_case(replicate_export(), replicate_refs, replicate_freqs,
                           absent_rows = "not typed"),
                 "taken as not typed there .*rep3 at D8S1179")
  case <- read_replicates()
  expect_equal(case$untyped, data.frame(replicate = "rep3", marker = "D8S1179"))
  expect_output(print(case), "replicates not typed at a marker .*rep3 at D8S1179")
  hyp <- hypothesis(2, "victim", model_degradation = FALSE)
  model <- build_model(case, hyp)
  expect_identical(model$args$repTyped, c(1L, 1L, 1L, 1L, 1L, 1L, 1L, 1L, 0L))
  # Without rep3, D8S1179 is the marker of the first two replicates alone.
  two <- build_model(read_replicates(2, untyped = FALSE), hyp)
  at <- list(mixture = c(0.7, 0.3), mean = 900, cv = 0.25, slope = 1, stutter = 0.04)
  for (e in c("allelesum", "enumerate")) {
    got <- do.call(loglik, c(list(model), at, per_marker = TRUE, engine = e))
    alone <- do.call(loglik, c(list(two), at, per_marker = TRUE, engine = e))
    expect_equal(got[["D8S1179"]], alone[["D8S1179"]], tolerance = 1e-12)
    # "no peaks" instead is a complete drop-out of rep3 there: lower.
    none <- suppressMessages(read_case(replicate_export(), replicate_refs, replicate_freqs,
                                       absent_rows = "no peaks"))
    expect_lt(do.call(loglik, c(list(build_model(none, hyp)), at, per_marker = TRUE,
                                engine = e))[["D8S1179"]], got[["D8S1179"]])
  }
})

test_that("both engines give the independent evaluation with each replicate's own parameters", {
  cases <- expand.grid(n_rep = 2:3, own = c("mean", "mean+cv", "all"), setting = c("plain", "drop-in",
                       "coancestry", "relative"), stringsAsFactors = FALSE)
  own_of <- list(mean = "mean", "mean+cv" = c("mean", "cv"), all = c("mean", "cv", "stutter"))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    case <- read_replicates(cs$n_rep, untyped = cs$n_rep == 3)
    hyp <- hypothesis(3, fst = if (cs$setting == "coancestry") 0.03 else 0,
                      drop_in_prob = if (cs$setting == "plain") 0 else 0.05,
                      drop_in_rate = if (cs$setting == "drop-in") 0.01 else 0,
                      relative = if (cs$setting == "relative") related_to("victim", "full sibling"),
                      conditioned = if (cs$setting == "relative") character() else "victim",
                      replicate_parameters = own_of[[cs$own]])
    n <- cs$n_rep
    point <- list(mixture = c(0.6, 0.3, 0.1),
                  mean = c(900, 450, 1400)[seq_len(n)],
                  cv = if (cs$own == "mean") 0.25 else c(0.25, 0.4, 0.2)[seq_len(n)],
                  slope = 0.996,
                  stutter = if (cs$own == "all") c(0.04, 0.09, 0.06)[seq_len(n)] else 0.05)
    model <- build_model(case, hyp)
    want <- do.call(ref_loglik_model, c(list(model), point))
    for (e in c("allelesum", "enumerate")) {
      got <- do.call(loglik, c(list(model), point, engine = e))
      expect_equal(got, want, tolerance = 1e-10,
                   info = sprintf("%d replicates, own %s, %s, %s", n, cs$own, cs$setting, e))
    }
  }
})

test_that("shared replicates are the default, and the switch is checked", {
  case <- read_replicates(2, untyped = FALSE)
  shared <- hypothesis(2, "victim")
  own <- hypothesis(2, "victim", replicate_parameters = "mean")
  at <- list(mixture = c(0.7, 0.3), cv = 0.25, slope = 0.998, stutter = 0.04)
  # Equal means per replicate are the shared model, bit for bit.
  expect_identical(do.call(loglik, c(list(case, own), at, mean = list(c(800, 800)))),
                   do.call(loglik, c(list(case, shared), at, mean = 800)))
  expect_error(do.call(loglik, c(list(case, own), at, mean = list(c(800, 700, 600)))),
               "mean must be 2 numbers, one per replicate")
  expect_error(do.call(loglik, c(list(case, shared), at, mean = list(c(800, 700)))),
               "mean must be a positive number")
  expect_error(hypothesis(2, replicate_parameters = "slope"),
               "replicate_parameters must be some of \"mean\", \"cv\", \"stutter\"")
  expect_error(hypothesis(2, replicate_parameters = "stutter", model_stutter = FALSE),
               "needs model_stutter = TRUE")
  expect_output(print(own), "each replicate its own: mean")
})

test_that("a fit of two replicates of different template amounts recovers both means", {
  ex <- function(f) system.file("extdata", f, package = "peakgamma")
  refs <- read_references(ex("example-references.csv"))
  freqs <- ex("identifiler-frequencies.csv")
  markers <- c("D8S1179", "D21S11", "TH01", "FGA", "D18S51", "vWA")
  # Two replicates drawn at different means and joined as one case.
  truth <- c(1400, 500)
  peaks <- do.call(rbind, lapply(1:2, function(r) {
    p <- simulate_peaks(refs, c("victim", "suspect"), mixture = c(0.7, 0.3), mean = truth[r],
                        cv = 0.15, stutter = 0.03, markers = markers, seed = 40 + r)
    p$replicate <- as.character(r)
    p
  }))
  case <- suppressWarnings(suppressMessages(read_case(peaks, refs, freqs, markers = markers)))
  hyp <- function(...) hypothesis(2, "victim", model_degradation = FALSE, ...)
  fit <- suppressWarnings(fit_hypothesis(case, hyp(replicate_parameters = "mean"), starts = 2,
                                         progress = FALSE))
  est <- coef(fit)
  expect_true(all(c("mean", "mean_2") %in% names(est)))
  expect_equal(unname(est[c("mean", "mean_2")]), truth, tolerance = 0.15)
  expect_true(all(c("mean", "mean_2") %in% summary(fit)$coefficients$parameter))
  expect_true(all(is.finite(fit$se$mean)))
  tab <- parameter_table(fit)
  expect_match(tab$meaning[tab$parameter == "mean_2"], "replicate 2 \\(2\\)$")
  expect_output(print(fit), "mean_2")
  # A mean per replicate held fixed: one value per replicate.
  held <- suppressWarnings(fit_hypothesis(case, hyp(replicate_parameters = "mean"), starts = 1,
                                          fixed = list(mean = truth), hessian = FALSE,
                                          progress = FALSE))
  expect_equal(held$estimate$mean, truth)
  expect_false(any(c("mean", "mean_2") %in% names(coef(held))))
  # One mean for both fits far worse.
  shared <- suppressWarnings(fit_hypothesis(case, hyp(), starts = 2, progress = FALSE))
  expect_gt(fit$loglik, shared$loglik + 10)
})

test_that("replicates of different kits: markers the kit lacks are not typed, thresholds by each kit's dyes", {
  freqs <- data.frame(marker = rep(c("TH01", "D8S1179", "D1S1656"), each = 4),
                      allele = c("6", "7", "9", "9.3", "12", "13", "14", "15", "12", "14", "15", "16"),
                      frequency = c(0.3, 0.2, 0.15, 0.35, 0.2, 0.3, 0.25, 0.25, 0.3, 0.2, 0.25, 0.25))
  peaks <- data.frame(
    replicate = c(rep("1", 7), rep("2", 5)),
    marker = c("TH01", "TH01", "TH01", "D8S1179", "D8S1179", "D1S1656", "D1S1656",
               "TH01", "TH01", "TH01", "D8S1179", "D8S1179"),
    allele = c("6", "9.3", "7", "12", "13", "14", "16", "6", "9.3", "7", "12", "13"),
    height = c(900, 700, 95, 650, 620, 800, 560, 500, 420, 90, 380, 75))
  refs <- data.frame(person = "victim", marker = c("TH01", "D8S1179", "D1S1656"),
                     allele1 = c("6", "12", "14"), allele2 = c("9.3", "13", "16"))
  read <- function(...) suppressMessages(read_case(peaks, refs, freqs, kit = "GlobalFiler",
                                                   markers = c("TH01", "D8S1179", "D1S1656"), ...))
  expect_error(read(replicate_kits = c("3" = "Identifiler")), "'3' not a replicate of the case")
  expect_error(suppressMessages(read_case(peaks, refs, freqs, replicate_kits = c("2" = "Identifiler"))),
               "replicate_kits needs kit")
  bad <- peaks
  bad$replicate[6] <- "2"
  expect_error(suppressMessages(read_case(bad, refs, freqs, kit = "GlobalFiler",
                                          markers = c("TH01", "D8S1179", "D1S1656"),
                                          replicate_kits = c("2" = "Identifiler"))),
               "replicate 2 at D1S1656 \\(Identifiler\\)")
  case <- read(replicate_kits = c("2" = "Identifiler"))
  expect_equal(case$untyped, data.frame(replicate = "2", marker = "D1S1656"))
  expect_equal(case$replicate_kits, c("1" = "GlobalFiler", "2" = "Identifiler"))
  # TH01 is yellow in GlobalFiler and green in Identifiler; D8S1179 green
  # and blue: the 95 at TH01 counts in replicate 1, the 90 does not in 2.
  expect_error(build_model(case, hypothesis(2, "victim", threshold = c(blue = 60, green = 100,
                                                                      yellow = 80, D1S1656 = 70,
                                                                      red = 90))),
               "'red' is neither a marker of the case nor a dye of its markers")
  thr <- c(blue = 60, green = 100, yellow = 80, D1S1656 = 70)
  hyp <- hypothesis(2, "victim", threshold = thr, replicate_parameters = "mean")
  model <- build_model(case, hyp)
  expect_equal(model$args$repThreshold, c(80, 100, 100, 60, 70, 70))
  expect_equal(model$args$repTyped, c(1L, 1L, 1L, 1L, 1L, 0L))
  seen <- function(r) sort(model$markers$TH01$alleles[model$marker_data$TH01$peaks[[r]]$allele + 1])
  expect_equal(seen(1), c("6", "7", "9.3"))
  expect_equal(seen(2), c("6", "9.3"))
  point <- list(mixture = c(0.8, 0.2), mean = c(800, 450), cv = 0.3, slope = 0.998, stutter = 0.05)
  want <- do.call(ref_loglik_model, c(list(model), point))
  for (e in c("allelesum", "enumerate")) {
    expect_equal(do.call(loglik, c(list(model), point, engine = e)), want, tolerance = 1e-10)
  }
  # The same under three stutter types, every marker on the allele-wise
  # sum.
  typed <- build_model(case, hypothesis(2, "victim", threshold = thr, replicate_parameters = "mean",
                                        stutter_alleles = TRUE,
                                        stutter = c("back", "forward", "double_back")))
  point <- c(point, stutter_forward = 0.02, stutter_double_back = 0.01)
  want <- do.call(ref_loglik_model, c(list(typed), point))
  for (e in c("allelesum", "enumerate")) {
    expect_equal(do.call(loglik, c(list(typed), point, engine = e)), want, tolerance = 1e-10, label = e)
  }
  at <- peakgamma:::natural_point(typed, point)
  expect_true(all(peakgamma:::profile_loglik_call(peakgamma:::point_args(typed, at), "allelesum")$engine == 1))
  # One threshold for all: the replicates share it, nothing per replicate.
  expect_null(build_model(case, hypothesis(2, "victim", threshold = 70))$args$repThreshold)
})

test_that("the packed elements of replicates' own values are checked, and the .C entry ignores them", {
  model <- build_model(read_replicates(2, untyped = FALSE), hypothesis(2, "victim"))
  args <- model$args
  args$param <- c(0.7, 900, 0.25, 1, 0.04)
  shared <- profile_loglik(args, "enumerate")
  bad <- list(repParam = c(1000, 0.3), repThreshold = c(50, 50), repTyped = rep(1L, 5))
  need <- c(repParam = "'repParam' needs the mean, cv and stutter of replicates 2 to nR, 3 \\* \\(nR - 1\\) entries \\(3\\), has 2",
            repThreshold = "'repThreshold' needs one threshold per marker and replicate, nM \\* nR entries \\(6\\), has 2",
            repTyped = "'repTyped' needs one flag per marker and replicate, nM \\* nR entries \\(6\\), has 5")
  for (el in names(bad)) {
    a <- args
    a[[el]] <- bad[[el]]
    for (e in c("allelesum", "enumerate")) expect_error(profile_loglik(a, e), need[[el]])
  }
  # Replicate 2 at replicate 1's values, its thresholds the marker's, every
  # replicate typed: the shared model.
  a <- args
  a$repParam <- c(900, 0.25, 0.04)
  a$repThreshold <- rep(50, 6)
  a$repTyped <- rep(1L, 6)
  for (e in c("allelesum", "enumerate")) expect_equal(profile_loglik(a, e), shared, tolerance = 1e-12)
  # The .C entry keeps its shared-parameter model: the extra elements are not
  # among its arguments.
  a$repParam <- c(400, 0.5, 0.1)
  expect_false(isTRUE(all.equal(profile_loglik(a, "enumerate"), shared)))
  expect_equal(call_loglik_c(a)$loglik, shared, tolerance = 1e-12)
})

test_that("the model check and the plots take each replicate's parameters, threshold and markers", {
  case <- read_replicates()
  fit <- suppressWarnings(fit_hypothesis(case, hypothesis(2, "victim", model_degradation = FALSE,
                                                          replicate_parameters = "mean"),
                                         starts = 1, hessian = FALSE, progress = FALSE))
  means <- fit$estimate$mean
  png <- function() tempfile(fileext = ".png")
  tab <- plot_profile(fit, file = png())
  dyes <- plot_dyes(fit, kit = "Identifiler", file = png())
  for (t in list(tab, dyes)) {
    # rep3 did not type D8S1179: no rows there.
    expect_false(any(t$replicate == "rep3" & t$marker == "D8S1179"))
    # Without degradation, expected heights scale with each replicate's mean.
    one <- t[t$marker == "TH01" & t$allele == "6", ]
    expect_equal(one$expected[match(c("rep2", "rep3"), one$replicate)] /
                   one$expected[one$replicate == "rep1"], means[2:3] / means[1], tolerance = 1e-12)
  }
  check <- model_check(fit, progress = FALSE)
  expect_false(any(check$pit$replicate == "rep3" & check$pit$marker == "D8S1179"))
  expect_true(all(check$pit$pit >= 0 & check$pit$pit <= 1))
})

test_that("replicates' own values and untyped markers under several stutter types match the independent evaluation", {
  case <- read_replicates(3, untyped = TRUE)  # rep3 did not type D8S1179
  cal <- structure(data.frame(marker = c("TH01", "D8S1179"), type = c("back", "forward"),
                              intercept = c(0.2, 0.5), slope = c(0.1, 0.03), se_intercept = 0,
                              se_slope = 0, stringsAsFactors = FALSE),
                   class = c("pg_stutter_calibration", "data.frame"), source = "test")
  cases <- list(list(own = "mean"), list(own = c("mean", "cv", "stutter")),
                list(own = c("mean", "stutter"), cal = cal), list(own = character()),
                list(own = character(), cal = cal),
                list(own = c("mean", "cv", "stutter"), types = c("back", "forward", "double_back")))
  for (cs in cases) {
    types <- if (is.null(cs$types)) c("back", "forward") else cs$types
    hyp <- hypothesis(3, "victim", stutter = types, stutter_alleles = TRUE,
                      replicate_parameters = cs$own, stutter_calibration = cs$cal)
    model <- build_model(case, hyp)
    point <- list(mixture = c(0.6, 0.3, 0.1),
                  mean = if ("mean" %in% cs$own) c(900, 450, 1400) else 900,
                  cv = if ("cv" %in% cs$own) c(0.25, 0.4, 0.2) else 0.25, slope = 0.996,
                  stutter = if ("stutter" %in% cs$own) c(0.04, 0.09, 0.06) else 0.05,
                  stutter_forward = 0.02,
                  stutter_double_back = if ("double_back" %in% types) 0.01 else 0)
    label <- paste(c("own", cs$own, if (!is.null(cs$cal)) "calibration", types), collapse = " ")
    want <- do.call(ref_loglik_model, c(list(model), point))
    expect_true(is.finite(want), label = label)
    # Forward stutter counts.
    without <- do.call(ref_loglik_model, c(list(model), utils::modifyList(point, list(stutter_forward = 0))))
    expect_gt(abs(want - without), 1e-3)
    for (e in c("auto", "allelesum", "enumerate")) {
      got <- do.call(loglik, c(list(model), point, engine = e))
      expect_equal(got, want, tolerance = 1e-10, label = paste(label, e))
    }
    # The typed allele-wise sum takes groups of replicates with their own
    # values, and a replicate that did not type a marker: every marker.
    at <- peakgamma:::natural_point(model, point)
    used <- peakgamma:::profile_loglik_call(peakgamma:::point_args(model, at), "allelesum")
    expect_true(all(used$engine == 1), label = paste(label, "engines"))
  }
  expect_error(hypothesis(2, stutter = "forward", replicate_parameters = "stutter"),
               "needs model_stutter = TRUE or \"back\" among the stutter types")
})
