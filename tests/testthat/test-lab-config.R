# Lab configuration files: read and checked once, then the settings that
# read_case(), hypothesis() and run_cases() take when their caller leaves
# them out.

ex <- function(f) system.file("extdata", f, package = "peakgamma")

# A configuration file of `lines` in a folder of its own.
config_file <- function(lines, dir = tempfile("lab-")) {
  dir.create(dir, showWarnings = FALSE)
  path <- file.path(dir, "lab.yaml")
  writeLines(lines, path)
  path
}

test_that("the shipped configuration gives the case and hypotheses that its values give", {
  config <- read_lab_config(ex("globalfiler-lab.yaml"))
  expect_s3_class(config, "pg_lab_config")
  expect_identical(config$sha256, digest::digest(file = ex("globalfiler-lab.yaml"), algo = "sha256"))
  expect_identical(config$file, normalizePath(ex("globalfiler-lab.yaml")))
  expect_identical(config$settings$threshold,
                   c(blue = 50, green = 50, yellow = 60, red = 60, purple = 50))
  expect_output(print(config), "threshold: blue 50, green 50, yellow 60, red 60, purple 50")

  files <- c(ex("globalfiler-export-peaks.txt"), ex("globalfiler-export-references.txt"))
  from_config <- suppressMessages(read_case(files[1], files[2], config = config))
  direct <- suppressMessages(read_case(files[1], files[2], "norway", kit = "GlobalFiler"))
  expect_identical(from_config$config, config)
  from_config$config <- NULL
  expect_identical(from_config, direct)

  hp <- hypothesis(3, c("victim", "suspect"), name = "Hp", config = config)
  expect_identical(hp$config, config)
  hp$config <- NULL
  expect_identical(hp, hypothesis(3, c("victim", "suspect"), name = "Hp",
                                  threshold = c(blue = 50, green = 50, yellow = 60, red = 60,
                                                purple = 50),
                                  drop_in_prob = 0.05, drop_in_rate = 0.01, fst = 0.01,
                                  stutter_alleles = TRUE))
})

test_that("an argument given explicitly wins over the configuration", {
  config <- read_lab_config(ex("globalfiler-lab.yaml"))
  hyp <- hypothesis(3, "victim", fst = 0.03, threshold = 70, config = config)
  expect_identical(c(hyp$fst, hyp$threshold, hyp$drop_in_prob), c(0.03, 70, 0.05))
  case <- suppressMessages(read_case(ex("globalfiler-export-peaks.txt"),
                                     ex("globalfiler-export-references.txt"),
                                     frequencies = "us-caucasian", min_freq = 0.002,
                                     config = config))
  expect_identical(case$min_freq$rule, "0.002")
  expect_identical(case$kit, "GlobalFiler")
  us <- read_frequencies("us-caucasian")
  expect_identical(case$frequencies$TH01[names(us$TH01)] > 0, us$TH01 > 0)
})

test_that("a frequency file is found beside the configuration, and the markers it names", {
  dir <- tempfile("lab-")
  dir.create(dir)
  file.copy(ex("identifiler-frequencies.csv"), file.path(dir, "freqs.csv"))
  path <- config_file(c("frequencies: freqs.csv", "markers: [TH01, TPOX]", "min_freq: 0.002",
                        "threshold: 40"), dir)
  config <- read_lab_config(path)
  expect_identical(config$settings$frequencies, normalizePath(file.path(dir, "freqs.csv")))
  case <- suppressMessages(read_case(ex("example-peaks.csv"), ex("example-references.csv"),
                                     config = config))
  expect_identical(case$markers, c("TH01", "TPOX"))
  expect_identical(case$min_freq$rule, "0.002")
  expect_identical(hypothesis(2, config = config)$threshold, 40)
})

test_that("a faulty configuration is an error naming the file and the key", {
  cases <- list(
    list(c("kit: GlobalFiler", "trheshold: 50"), "unknown key 'trheshold'"),
    list("fst: 2", "key 'fst': fst must be a number in \\[0, 1\\), got 2"),
    list("threshold: {blue: 50, green: high}", "key 'threshold': threshold must be positive numbers"),
    list("threshold: -5", "key 'threshold': threshold must be a positive number"),
    list("drop_in_prob: [0.05, 0.1]", "key 'drop_in_prob': drop_in_prob must be"),
    list("stutter_alleles: maybe", "key 'stutter_alleles': stutter_alleles must be TRUE or FALSE"),
    list("kit: NoSuchKit", "key 'kit': unknown kit 'NoSuchKit'"),
    list("min_freq: 5/2M", "key 'min_freq': min_freq must be a number between 0 and 1 or a rule"),
    list("unseen: some", "key 'unseen': unseen must be one of"),
    list("markers: [TH01, TH01]", "key 'markers': markers: 'TH01' given more than once"),
    list("frequencies: missing.csv", "key 'frequencies': 'missing.csv' is neither a shipped database"),
    list("name: [a, b]", "key 'name': name must be one character string"),
    list(c("fst: 0.01", "fst: 0.02"), "is not valid YAML: .*Duplicate map key"),
    list("kit: [GlobalFiler", "is not valid YAML"),
    list(c("- kit", "- fst"), "must be a mapping of settings"),
    list("", "must be a mapping of settings"),
    # A YAML expression is a text, never evaluated.
    list("fst: !expr 0.01 + stop('evaluated')", "key 'fst': fst must be a number in \\[0, 1\\), got '0.01"))
  for (x in cases) {
    path <- config_file(x[[1]])
    err <- expect_error(read_lab_config(path), x[[2]], info = x[[1]][1])
    expect_match(conditionMessage(err), path, fixed = TRUE, info = x[[1]][1])
  }
  expect_error(read_lab_config(tempfile()), "lab configuration file '.*' does not exist")
  expect_error(read_case(ex("example-peaks.csv"), config = list(kit = "GlobalFiler")),
               "config must be NULL or a lab configuration from read_lab_config()")
})

test_that("run_cases() gives a folder's cases the configuration's settings", {
  base <- tempfile("batch-")
  root <- file.path(base, "cases")
  dir.create(file.path(root, "a"), recursive = TRUE)
  utils::write.csv(small_peaks, file.path(root, "a", "peaks.csv"), row.names = FALSE)
  utils::write.csv(small_refs, file.path(root, "a", "references.csv"), row.names = FALSE)
  utils::write.csv(data.frame(hypothesis = c("Hp", "Hd"), contributors = 2,
                              conditioned = c("victim;suspect", "victim"), drop_in_prob = c(0.1, NA)),
                   file.path(root, "a", "hypotheses.csv"), row.names = FALSE, na = "")
  utils::write.csv(small_freqs, file.path(base, "freqs.csv"), row.names = FALSE)
  config <- read_lab_config(config_file(c("frequencies: ../freqs.csv", "fst: 0.02",
                                          "drop_in_prob: 0.02", "model_stutter: false"),
                                        file.path(base, "lab")))
  res <- run_cases(root, config = config, starts = 1, hessian = FALSE, reports = TRUE,
                   dir = file.path(base, "results"))
  expect_identical(res$status, "ok")
  # The case's report names the configuration and its checksum.
  report <- readLines(file.path(res$report, "report.txt"))
  expect_true(any(grepl(config$sha256, report, fixed = TRUE)))
  # The file's drop-in probability of Hp wins; Hd's empty cell takes the configuration's.
  case <- read_case(small_peaks, small_refs, small_freqs)
  direct <- likelihood_ratio(case, hypothesis(2, c("victim", "suspect"), fst = 0.02,
                                              drop_in_prob = 0.1, model_stutter = FALSE),
                             hypothesis(2, "victim", fst = 0.02, drop_in_prob = 0.02,
                                        model_stutter = FALSE),
                             starts = 1, seed = 1, hessian = FALSE, progress = FALSE)
  expect_equal(res$log10_lr, direct$log10_lr, tolerance = 1e-10)
  cases <- list(a = list(case = case, hp = hypothesis(2, "suspect"), hd = hypothesis(2)))
  expect_error(run_cases(cases, config = config), "config applies to a folder of cases")
})
