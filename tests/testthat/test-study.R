# Validation studies and batches of cases on the future framework: the same
# results on every back end, resumption, and rows that say what failed.

tiny_design <- function() study_design(1:2, profiles = 2)
tiny_study <- function(...) {
  validation_study(tiny_design(), freq_file, markers = c("TH01", "TPOX"), starts = 1, ...)
}
# Everything but the timings.
without_time <- function(x) as.data.frame(x)[setdiff(names(x), "seconds")]

with_plan <- function(strategy, expr, ...) {
  old <- future::plan(strategy, ...)
  on.exit(future::plan(old))
  expr
}

test_that("a study gives the same table sequentially and on two multisession workers", {
  set.seed(42)
  before <- .Random.seed
  seq_run <- with_plan(future::sequential, tiny_study())
  expect_identical(.Random.seed, before)
  par_run <- with_plan(future::multisession, tiny_study(), workers = 2)
  expect_identical(without_time(par_run), without_time(seq_run))
  expect_s3_class(seq_run, "pg_study")
  # Two persons per one-person profile, three per two-person one.
  expect_identical(nrow(seq_run), 10L)
  # Two-marker fits may stop short of convergence; they still have their LR.
  expect_true(all(seq_run$status %in% c("ok", "not converged")))
  expect_identical(is.na(seq_run$reason), seq_run$status == "ok")
  expect_true(all(is.finite(seq_run$log10_lr)))
  expect_identical(seq_run$true_proportion[!seq_run$contributor], rep(0, 4))
  s <- summary(seq_run)
  expect_identical(s$contributors, 1:2)
  expect_identical(s$true, c(2L, 4L))
})

test_that("an interrupted study resumes without redoing finished profiles", {
  whole <- tiny_study()
  dir <- file.path(new_tempdir(), "study")
  expect_message(part <- tiny_study(dir = dir, max_tasks = 2), "2 of 4 profiles are done")
  expect_identical(attr(part, "tasks"), c(finished = 2L, total = 4L))
  resumed <- with_plan(future::multisession, tiny_study(dir = dir), workers = 2)
  expect_identical(without_time(resumed), without_time(whole))
  # The finished profiles were read back, timings and all.
  first <- resumed$design_row == 1
  expect_identical(resumed$seconds[first], part$seconds)
  expect_error(tiny_study(dir = dir, seed = 2), "holds another run")
})

test_that("bad designs and arguments stop with a message naming the fault", {
  d <- tiny_design()
  cases <- list(
    list(within(d, mixture[2] <- "0.7,0.4"), "design row 2: mixture '0.7,0.4' must give 2"),
    list(within(d, mean[1] <- -5), "design row 1: mean -5 must be positive"),
    list(within(d, threshold[2] <- 0), "design row 2: threshold must be a positive number"),
    list(d[setdiff(names(d), "cv")], "design: missing column 'cv'"))
  for (cs in cases) {
    expect_error(validation_study(cs[[1]], freq_file, markers = "TH01"), cs[[2]], fixed = TRUE)
  }
  expect_error(study_design(2, mixture = list(c(0.5, 0.3, 0.2))),
               "no row has that many contributors")
  expect_identical(study_design(2:3, mixture = list(rep(1 / 3, 3)))$contributors, 3L)
  expect_error(validation_study(d, freq_file, markers = "XYZ"),
               "markers not in the frequency table: XYZ")
  expect_error(validation_study(d, freq_file, max_tasks = 0), "max_tasks must be")
})

test_that("the plots of a study draw its likelihood ratios", {
  study <- tiny_study()
  dir <- new_tempdir()
  files <- file.path(dir, c("tippett.png", "proportion.png", "calibration.png"))
  tippett <- plot_tippett(study, file = files[1])
  against <- plot_lr_against(study, "proportion", file = files[2])
  calib <- plot_calibration(study, file = files[3])
  expect_true(all(file.size(files) > 0))
  expect_identical(nrow(tippett), sum(!is.na(study$log10_lr)))
  expect_identical(nrow(against), sum(study$contributor))
  expect_true(all(calib$share <= 1 & calib$share > 0))
  expect_error(plot_tippett(data.frame()), "must come from validation_study")
  # A person the profile rules out has log10 LR -Inf; it is drawn at the edge.
  study$log10_lr[!study$contributor][1] <- -Inf
  tippett <- plot_tippett(study, file = files[1])
  expect_true(all(is.finite(tippett$log10_lr)))
  expect_true(min(tippett$log10_lr) < min(study$log10_lr[is.finite(study$log10_lr)]))
  expect_silent(plot_calibration(study, file = files[3]))
})

# Cases of the small two-marker fixture: one possible, one that no fit can
# explain (a third allele with one contributor, no stutter and no drop-in).
small_case <- function() read_case(small_peaks, small_refs, small_freqs)
impossible <- function(name) hypothesis(1, "victim", drop_in_prob = 0, model_stutter = FALSE,
                                         name = name)

test_that("a batch runs each case, says which failed and why, and writes reports", {
  odd <- rbind(small_peaks, data.frame(replicate = 1, marker = "TH01", allele = "7",
                                       height = 300))
  cases <- list(
    good = list(case = small_case(), hp = hypothesis(2, "suspect", model_stutter = FALSE),
                hd = hypothesis(2, model_stutter = FALSE)),
    bad = list(case = read_case(odd, small_refs, small_freqs), hp = impossible("Hp"),
               hd = hypothesis(1, drop_in_prob = 0, model_stutter = FALSE)))
  dir <- new_tempdir()
  res <- run_cases(cases, starts = 1, hessian = FALSE, dir = dir, reports = TRUE)
  expect_identical(res$case, c("good", "bad"))
  expect_identical(res$status, c("ok", "failed"))
  expect_match(res$reason[2], "both hypotheses are impossible")
  expect_true(is.na(res$log10_lr[2]))
  direct <- likelihood_ratio(cases$good$case, cases$good$hp, cases$good$hd, starts = 1,
                             hessian = FALSE, progress = FALSE)
  expect_identical(res$log10_lr[1], direct$log10_lr)
  expect_true(all(file.exists(file.path(res$report[1], c("report.txt", "profile.png")))))
  expect_true(is.na(res$report[2]))
  expect_error(run_cases(cases, reports = TRUE), "reports need a results directory")
  expect_error(run_cases(list(cases$good)), "distinct names")
  expect_error(run_cases(list(`../up` = cases$good), reports = TRUE, dir = dir),
               "cannot name a report folder")
})

test_that("a folder of cases is read case by case, with its hypotheses file", {
  root <- new_tempdir()
  make_case <- function(name, hypotheses) {
    d <- file.path(root, name)
    dir.create(d)
    utils::write.csv(small_peaks, file.path(d, "peaks.csv"), row.names = FALSE)
    utils::write.csv(small_refs, file.path(d, "references.csv"), row.names = FALSE)
    if (!is.null(hypotheses)) {
      utils::write.csv(hypotheses, file.path(d, "hypotheses.csv"), row.names = FALSE)
    }
  }
  make_case("a", data.frame(hypothesis = c("Hp", "Hd"), contributors = 2,
                            conditioned = c("victim;suspect", "victim"),
                            model_stutter = FALSE))
  make_case("b", NULL)
  make_case("c", data.frame(hypothesis = c("Hp", "Hd"), contributors = 2,
                            conditioned = "", fts = 0.01))
  res <- with_plan(future::multisession,
                   run_cases(root, frequencies = small_freqs, starts = 1, hessian = FALSE),
                   workers = 2)
  expect_identical(res$status, c("ok", "failed", "failed"))
  direct <- likelihood_ratio(small_case(), hypothesis(2, c("victim", "suspect"),
                                                      model_stutter = FALSE),
                             hypothesis(2, "victim", model_stutter = FALSE), starts = 1,
                             hessian = FALSE, progress = FALSE)
  expect_identical(res$log10_lr[1], direct$log10_lr)
  expect_match(res$reason[2], "reading the case: hypotheses file .* does not exist")
  expect_match(res$reason[3], "unknown column 'fts'")
})

test_that("a hypotheses file can make the first unknown a relative", {
  path <- tempfile(fileext = ".csv")
  read_rows <- function(related_to, relationship) {
    utils::write.csv(data.frame(hypothesis = c("Hp", "Hd"), contributors = 2,
                                conditioned = c("victim;suspect", "victim"),
                                related_to = related_to, relationship = relationship),
                     path, row.names = FALSE)
    peakgamma:::read_hypotheses(path)
  }
  h <- read_rows(c("", "suspect"), c("", "full sibling"))
  expect_null(h$Hp$relative)
  expect_identical(h$Hd$relative, related_to("suspect", "full sibling"))
  h <- read_rows(c("", "suspect"), c("", "0.5; 0.5; 0"))
  expect_identical(h$Hd$relative, related_to("suspect", kappa = c(0.5, 0.5, 0)))
  expect_error(read_rows(c("", ""), c("", "brother")),
               "hypothesis Hd: a related unknown needs both 'related_to'")
  expect_error(read_rows(c("", "suspect"), c("", "neighbour")), "hypothesis Hd: .*neighbour")
  cases <- list(sib = list(case = small_case(), hp = h$Hp, hd = h$Hd))
  res <- run_cases(cases, starts = 1, hessian = FALSE)
  direct <- likelihood_ratio(small_case(), h$Hp, h$Hd, starts = 1, hessian = FALSE,
                             progress = FALSE)
  expect_identical(res$log10_lr, direct$log10_lr)
})

test_that("workers times threads stay within the cores", {
  cores <- future::availableCores()
  with_plan(future::multisession, {
    expect_lte(future::nbrOfWorkers() * peakgamma:::worker_threads(), max(cores, 2))
  }, workers = 2)
  expect_identical(peakgamma:::worker_threads(3), 3L)
  old <- options(peakgamma.threads = 1)
  on.exit(options(old))
  expect_identical(with_plan(future::sequential, peakgamma:::worker_threads()), 1L)
})

test_that("a study draws every stutter type with a calibration, and back stutter as before", {
  cal <- read_stutter_calibration(example_file("globalfiler-stutter.csv"))
  design <- study_design(2, profiles = 1, mean = 2000, stutter = 1,
                         stutter_forward = c(0, 1), stutter_double_back = 1,
                         stutter_calibration = cal)
  expect_identical(design$stutter_forward, c(0, 1))
  expect_identical(design$stutter_calibration, c("calibration", "calibration"))
  expect_identical(names(attr(design, "stutter_calibrations")), "calibration")
  study <- validation_study(design, "norway", markers = c("TH01", "D8S1179"), starts = 1)
  expect_identical(unique(study$true_stutter_calibration), "calibration")
  expect_identical(unique(study$true_stutter_forward), c(0, 1))
  expect_true(all(is.na(study$fitted_stutter_forward)) ||
                "stutter" %in% names(formals(hypothesis)))
  expect_true(all(study$status %in% c("ok", "not converged")))
  # A design that leaves the other types' columns out, or holds them at 0,
  # gives the study it always gave (the same results directory, too).
  plain <- tiny_design()
  by_hand <- plain[setdiff(names(plain), c("stutter_forward", "stutter_double_back",
                                           "stutter_half_back", "stutter_calibration"))]
  dir <- file.path(new_tempdir(), "study")
  whole <- tiny_study(dir = dir)
  again <- validation_study(by_hand, freq_file, markers = c("TH01", "TPOX"), starts = 1,
                            dir = dir)
  expect_identical(without_time(again), without_time(whole))
  expect_identical(again$seconds, whole$seconds)
})

test_that("bad stutter settings of a study stop with a message naming them", {
  cal <- read_stutter_calibration(example_file("globalfiler-stutter.csv"))
  d <- study_design(2, profiles = 1, stutter_forward = 0.01)
  cases <- list(
    list(within(d, stutter_forward[1] <- 1.5), list(),
         "design row 1: stutter_forward 1.5 must be in [0, 1)"),
    list(within(d, stutter_calibration[1] <- "lab"), list(),
         "design row 1: stutter_calibration 'lab' is not among the calibrations (none)"),
    list(d, list(fit_stutter = "sideways"), "fit_stutter must be stutter types"))
  for (cs in cases) {
    expect_error(do.call(validation_study, c(list(cs[[1]], freq_file, markers = "TH01"),
                                             cs[[2]])), cs[[3]], fixed = TRUE)
  }
  expect_error(study_design(2, stutter_calibration = list(cal)),
               "stutter_calibration must be NULL, a calibration or a list of calibrations")
  if (!"stutter" %in% names(formals(hypothesis))) {
    expect_error(validation_study(d, freq_file, markers = "TH01", fit_stutter = c("back", "forward")),
                 "the hypotheses of this version model back stutter only", fixed = TRUE)
  }
})

test_that("with every stutter type drawn, the full model does not do worse than back stutter alone", {
  skip_if_not(all(c("stutter", "stutter_calibration") %in% names(formals(hypothesis))),
              "the hypotheses model back stutter only")
  # A small version of bench/bench-stutter-study.R: clear two-person
  # GlobalFiler profiles drawn with all four types and the example
  # calibration's ratios, analysed by both models on the same profiles.
  cal <- read_stutter_calibration(example_file("globalfiler-stutter.csv"))
  markers <- c("D8S1179", "D21S11", "SE33", "D1S1656", "TH01", "FGA")
  design <- study_design(2, profiles = 2, mixture = list(c(0.7, 0.3)), mean = 2000, cv = 0.15,
                         stutter = 1, stutter_forward = 1, stutter_double_back = 1,
                         stutter_half_back = 1, stutter_calibration = cal)
  run <- function(types) {
    validation_study(design, "norway", markers = markers, starts = 2, non_contributors = 0,
                     half_back_markers = c("SE33", "D1S1656"), fit_stutter = types,
                     fit_calibration = TRUE)
  }
  full <- run(c("back", "forward", "double_back", "half_back"))
  back <- run("back")
  expect_identical(full$peaks, back$peaks)
  expect_true(all(full$log10_lr >= back$log10_lr - 0.1))
})
