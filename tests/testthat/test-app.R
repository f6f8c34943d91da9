# The app in a real browser: the GlobalFiler example from upload to the
# downloaded report, a bad file, cancel during a fit, and a project saved and
# opened again. Each screen is photographed at 1280 px (see app_screens()).

# The example's settings as the analyst enters them on the Hypotheses screen,
# and the same settings for likelihood_ratio().
gf_thresholds <- c(blue = 50, green = 50, yellow = 60, red = 60, purple = 50)
gf_inputs <- c(stats::setNames(as.list(gf_thresholds), paste0("hypotheses-threshold_", names(gf_thresholds))),
               list(`hypotheses-fst` = 0.01, `hypotheses-stutter_alleles` = TRUE,
                    `hypotheses-starts` = 2))

test_that("the GlobalFiler example goes from upload to the downloaded report, with likelihood_ratio()'s LR on screen", {
  skip_without_browser()
  app <- app_start(example = FALSE)
  app$upload_file(`import-peaks` = app_ex("globalfiler-export-peaks.txt"))
  app$upload_file(`import-references` = app_ex("globalfiler-export-references.txt"))
  app$set_inputs(`import-database` = "norway", `import-kit` = "GlobalFiler")
  app$click("import-read")
  app$wait_for_idle()
  read_text <- app$get_text("#import-left_out")
  expect_match(read_text, "sex and Y markers of GlobalFiler are not part of the likelihood",
               fixed = TRUE)
  # The case's own table of what was left out, one per kind.
  expect_match(read_text, "marker left out (3)", fixed = TRUE)
  expect_match(read_text, "DYS391\\s+a sex or Y marker is not part of the likelihood")
  expect_false(grepl("Not in the package yet", read_text, fixed = TRUE))
  expect_match(app$get_text("#import-summary"), "Markers (21)", fixed = TRUE)
  app_shot(app, "1-import")

  app$set_inputs(screen = "data")
  app_shot(app, "2-data")
  app$set_inputs(`data-view` = "Table")
  app_shot(app, "2-data-table")

  app$set_inputs(screen = "hypotheses")
  app$wait_for_idle()
  do.call(app$set_inputs, gf_inputs)
  app$wait_for_idle()
  expect_match(app$get_text("#hypotheses-check"), "Hp: 3 contributors (victim, suspect, U1)",
               fixed = TRUE)

  app$set_inputs(screen = "run")
  app_shot(app, "4-run")
  app$click("run-run")
  app_wait_running(app)
  v <- app_wait_steps(app)
  app_shot(app, "4-run-done")

  case <- suppressMessages(read_case(app_ex("globalfiler-export-peaks.txt"),
                                     app_ex("globalfiler-export-references.txt"), "norway",
                                     kit = "GlobalFiler"))
  settings <- list(threshold = gf_thresholds, drop_in_prob = 0.05, drop_in_rate = 0.01,
                   fst = 0.01, stutter_alleles = TRUE)
  hp <- do.call(hypothesis, c(list(3, c("victim", "suspect"), name = "Hp"), settings))
  hd <- do.call(hypothesis, c(list(3, "victim", name = "Hd"), settings))
  lr <- likelihood_ratio(case, hp, hd, starts = 2, seed = 1, progress = FALSE)
  expect_equal(v$log10_lr, lr$log10_lr, tolerance = 1e-10)

  app$set_inputs(screen = "results")
  app$wait_for_idle()
  expect_equal(app$get_text("#lr-value"), sprintf("log10 LR = %.3f", lr$log10_lr))
  expect_equal(app$get_text("#lr-verbal"), verbal_equivalent(lr$log10_lr))
  app_shot(app, "5-results")
  for (tab in c("Parameters", "Expected and observed", "Deconvolution", "Non-contributor test",
                "Details")) {
    app$set_inputs(`results-tab` = tab)
    app_shot(app, paste0("5-results-", gsub(" ", "-", tolower(tab))))
  }
  expect_match(app$get_text("#results-parameters"), "RFU per unit of allele dose", fixed = TRUE)

  # The investigative search of the shipped database under Hd's fit.
  app$set_inputs(`results-tab` = "Investigative search")
  app$click("results-search_run")
  app_wait_running(app)
  app_wait_steps(app)
  app_shot(app, "5-results-investigative-search")
  found <- investigative_search(lr$hd, app_ex("globalfiler-database.csv"), top = 10)
  search_text <- app$get_text("#results-search")
  expect_match(search_text, sprintf("The 10 of %d references", attr(found, "searched")),
               fixed = TRUE)
  expect_match(search_text, sprintf("%s\\s+%.3f", found$person[1], found$log10_lr[1]))

  app$set_inputs(screen = "report")
  app$set_inputs(`report-case_number` = "GF-2026-0117", `report-item` = "3",
                 `report-laboratory` = "Lab & Co", `report-date` = "2026-12-01",
                 `report-analyst` = "A. Analyst", `report-reviewer` = "<b>R. Reviewer</b>",
                 `report-remarks` = "Stain on the left sleeve.")
  app$click("report-make")
  app_wait_running(app)
  app_wait_steps(app)
  app_shot(app, "6-report")
  report <- app$get_download("report-html")
  html <- paste(readLines(report, warn = FALSE), collapse = "\n")
  expect_match(html, "Case GF-2026-0117, item 3", fixed = TRUE)
  expect_false(grepl("<b>R. Reviewer</b>", html, fixed = TRUE))
  expect_match(html, sprintf("%.2f", lr$log10_lr), fixed = TRUE)
  # The case fields in the report's head and in the audit record beside it,
  # and the same report as a PDF.
  text <- report_figures(report)$text
  for (want in c("Lab & Co", "2026-12-01", "Stain on the left sleeve.", "Review and signature")) {
    expect_match(text, want, fixed = TRUE)
  }
  audit <- jsonlite::fromJSON(app$get_download("report-audit"))
  expect_identical(audit$case_info$reviewer, "<b>R. Reviewer</b>")
  expect_identical(audit$case_info$kit, "GlobalFiler")
  expect_equal(audit$result$log10_lr, lr$log10_lr, tolerance = 1e-10)
  pdf <- app$get_download("report-pdf")
  expect_identical(readBin(pdf, "raw", 5), charToRaw("%PDF-"))

  app$set_inputs(screen = "project")
  app_shot(app, "7-project")

  # The number of contributors table (after the report, whose sensitivity
  # table would otherwise take the table's neighbours too).
  app$set_inputs(screen = "hypotheses")
  app$click("hypotheses-noc_run")
  app_wait_running(app)
  app_wait_steps(app)
  expect_match(app$get_text("#hypotheses-noc"), "Chosen by BIC: 3 contributors", fixed = TRUE)
  app_shot(app, "3-hypotheses")
  # Hypotheses that disagree with the table are flagged.
  app$set_inputs(`hypotheses-n_hd` = "2")
  expect_match(app$get_text("#hypotheses-check"), "chooses 3 contributors (BIC); Hd has 2",
               fixed = TRUE)
})

test_that("a bad file gives the reader's message on screen and the app goes on", {
  skip_without_browser()
  bad <- withr::local_tempfile(fileext = ".csv")
  writeLines(c("replicate,marker,allele,height", "1,TH01,6,812", "1,TH01,9.3,six hundred"), bad)
  err <- tryCatch(read_case(bad, NULL, "norway"), error = conditionMessage)
  expected <- gsub(bad, basename(bad), err, fixed = TRUE)
  app <- app_start(example = FALSE)
  app$upload_file(`import-peaks` = bad)
  app$set_inputs(`import-database` = "norway")
  app$click("import-read")
  app$wait_for_idle()
  expect_match(app$get_text("#import-status"), expected, fixed = TRUE)
  app_shot(app, "1-import-bad-file")
  # The app is still there: the example reads.
  app$click("import-example")
  app$wait_for_idle()
  expect_match(app$get_text("#import-summary"), "GlobalFiler example", fixed = TRUE)
})

test_that("a lab configuration file fills the import and the model settings, and a bad one gives its error", {
  skip_without_browser()
  dir <- withr::local_tempdir()
  lab <- file.path(dir, "our-lab.yaml")
  writeLines(c("name: our lab", "kit: GlobalFiler", "frequencies: norway", "min_freq: 0.002",
               "threshold: {blue: 55, green: 65, yellow: 70, red: 80, purple: 45}",
               "drop_in_prob: 0.03", "drop_in_rate: 0.02", "fst: 0.02", "stutter_alleles: true"),
             lab)
  bad <- file.path(dir, "bad-lab.yaml")
  writeLines(c("kit: GlobalFiler", "fst: 2"), bad)
  expected <- gsub(bad, "bad-lab.yaml", tryCatch(read_lab_config(bad), error = conditionMessage),
                   fixed = TRUE)

  app <- app_start(example = FALSE)
  # A bad configuration: the reader's error on screen, and the app goes on.
  app$upload_file(`import-lab_config` = bad)
  app$wait_for_idle()
  expect_match(app$get_text("#import-lab_config_note"), expected, fixed = TRUE)
  app_shot(app, "1-import-bad-config")

  app$upload_file(`import-lab_config` = lab)
  app$wait_for_idle()
  note <- app$get_text("#import-lab_config_note")
  expect_match(note, "Lab configuration our-lab.yaml read", fixed = TRUE)
  expect_match(app$get_text("#import-lab_config_detail"),
               "threshold\\s+blue 55, green 65, yellow 70, red 80, purple 45")
  imported <- app$get_values(input = TRUE)$input
  expect_identical(imported[c("import-kit", "import-database", "import-min_freq")],
                   list(`import-kit` = "GlobalFiler", `import-database` = "norway",
                        `import-min_freq` = "0.002"))
  app$upload_file(`import-peaks` = app_ex("globalfiler-export-peaks.txt"))
  app$upload_file(`import-references` = app_ex("globalfiler-export-references.txt"))
  app$click("import-read")
  app$wait_for_idle()
  expect_match(app$get_text("#import-summary"), "Lab configuration\\s+our-lab.yaml")
  app_shot(app, "1-import-lab-config")

  app$set_inputs(screen = "hypotheses")
  app$wait_for_idle()
  form <- app$get_values(input = TRUE)$input
  expect_equal(unlist(form[paste0("hypotheses-threshold_", c("blue", "green", "yellow", "red", "purple"))]),
               stats::setNames(c(55, 65, 70, 80, 45),
                               paste0("hypotheses-threshold_", c("blue", "green", "yellow", "red", "purple"))))
  expect_equal(unlist(form[c("hypotheses-drop_in_prob", "hypotheses-drop_in_rate", "hypotheses-fst")]),
               c(`hypotheses-drop_in_prob` = 0.03, `hypotheses-drop_in_rate` = 0.02,
                 `hypotheses-fst` = 0.02))
  expect_true(form[["hypotheses-stutter_alleles"]])
  config <- read_lab_config(lab)
  hp <- hypothesis(3, c("victim", "suspect"), name = "Hp", config = config)
  hp$config <- NULL
  expect_match(app$get_text("#hypotheses-check"),
               paste(utils::capture.output(print(hp)), collapse = "\n"), fixed = TRUE)
  expect_match(app$get_text("#hypotheses-form"), "Filled from the lab configuration our-lab.yaml",
               fixed = TRUE)
  app_shot(app, "3-hypotheses-lab-config")
})

test_that("cancel ends a running fit and leaves the app usable", {
  skip_without_browser()
  app <- app_start(example = TRUE)
  app$set_inputs(screen = "hypotheses")
  app$wait_for_idle()
  app$set_inputs(`hypotheses-starts` = 20)
  app$set_inputs(screen = "run")
  app$set_inputs(`run-do_dec` = FALSE, `run-do_nc` = FALSE)
  app$click("run-run")
  v <- app_wait_running(app)
  pid <- v$pid
  Sys.sleep(2.5)
  app_shot(app, "4-run-progress", wait = FALSE)
  expect_true(is.numeric(pid))
  app$click("run-cancel_run")
  app$wait_for_idle()
  expect_false(isTRUE(app$get_values(export = TRUE)$export$running))
  expect_match(app$get_text("#run-job"), "cancelled", fixed = TRUE)
  # The background process is gone (or a zombie waiting to be reaped).
  status <- tryCatch(ps::ps_status(ps::ps_handle(as.integer(pid))), error = function(e) "gone")
  expect_true(status %in% c("gone", "zombie"))
  app_shot(app, "4-run-cancelled")
  # And the app runs the next step.
  app$set_inputs(screen = "hypotheses")
  app$set_inputs(`hypotheses-starts` = 1)
  app$set_inputs(screen = "run")
  app$click("run-run")
  v <- app_wait_steps(app)
  expect_true(is.finite(v$log10_lr))
})

test_that("a saved project opens again with the same numbers", {
  skip_without_browser()
  app <- app_start(example = TRUE)
  app$set_inputs(screen = "hypotheses")
  app$wait_for_idle()
  app$set_inputs(`hypotheses-starts` = 1)
  app$set_inputs(screen = "run")
  app$set_inputs(`run-nc_n` = 200)
  app$click("run-run")
  app_wait_running(app)
  saved <- app_wait_steps(app)$log10_lr
  # An investigative search, kept in the project with its database.
  app$set_inputs(screen = "results")
  app$set_inputs(`results-tab` = "Investigative search")
  app$set_inputs(`results-search_top` = 5)
  app$click("results-search_run")
  app_wait_running(app)
  app_wait_steps(app)
  searched <- app$get_text("#results-search")
  app$set_inputs(screen = "project")
  project <- app$get_download("project-save")
  p <- jsonlite::fromJSON(project)
  expect_equal(p$numbers$lr$log10_lr, saved)
  expect_length(p$numbers$search$log10_lr, 5)
  expect_identical(p$search$database, "globalfiler-database.csv")
  expect_identical(p$inputs$files$config$name, "globalfiler-lab.yaml")
  app$stop()

  again <- app_start(example = FALSE)
  again$set_inputs(screen = "project")
  again$upload_file(`project-open` = project)
  app_wait_running(again)
  v <- app_wait_steps(again)
  expect_identical(v$log10_lr, saved)
  compare <- again$get_text("#project-compare")
  expect_match(compare, "Every number is the saved one.", fixed = TRUE)
  expect_match(compare, "investigative search", fixed = TRUE)
  app_shot(again, "7-project-reopened")
  again$set_inputs(screen = "results")
  expect_equal(again$get_text("#lr-value"), sprintf("log10 LR = %.3f", saved))
  again$set_inputs(`results-tab` = "Investigative search")
  again$wait_for_idle()
  expect_identical(again$get_text("#results-search"), searched)
})

test_that("a project file is read field by field, and a tampered one is refused with a reason", {
  skip_if_not_installed("jsonlite")
  folder <- withr::local_tempdir()
  inputs <- peakgamma:::app_example_inputs()
  read <- peakgamma:::app_read_case(inputs, folder)
  entry <- list(label = "1: GlobalFiler example", inputs = inputs, case = read$case,
                settings = peakgamma:::app_default_settings(read$case, inputs$settings),
                fields = list(case_number = "GF-1", item = "", analyst = "", reviewer = ""),
                results = list())
  project <- jsonlite::fromJSON(peakgamma:::app_project_json(entry), simplifyVector = TRUE,
                                simplifyDataFrame = FALSE)
  write <- function(p) {
    f <- tempfile(fileext = ".json", tmpdir = folder)
    writeLines(jsonlite::toJSON(p, auto_unbox = TRUE, digits = I(17), null = "null"), f)
    f
  }
  back <- peakgamma:::app_read_project(write(project))
  expect_identical(back$inputs$files$peaks$bytes, inputs$files$peaks$bytes)
  expect_identical(back$settings$threshold, entry$settings$threshold)
  expect_identical(back$settings$threshold, read_lab_config(app_ex("globalfiler-lab.yaml"))$settings$threshold)
  expect_identical(back$inputs$files$config$bytes, inputs$files$config$bytes)
  expect_identical(back$fields$case_number, "GF-1")

  tampered <- list(
    list(function(p) { p$format <- NULL; p }, "not a project file of peakgamma"),
    list(function(p) { p$version <- 2L; p }, "unknown version"),
    list(function(p) { p$inputs$kit <- "../../etc"; p }, "no kit is called '../../etc'"),
    list(function(p) { p$inputs$database <- "/etc/passwd"; p }, "no shipped frequency database"),
    list(function(p) { p$inputs$files$peaks <- NULL; p }, "it has no peaks file"),
    list(function(p) { p$settings$fst <- "system('id')"; p }, "a setting is not of its type"),
    list(function(p) { p$settings$threshold$values <- list(); p }, "the threshold is missing"),
    list(function(p) { p$search <- list(database = "/etc/passwd", top = 5); p },
         "no shipped database of references is called '/etc/passwd'"))
  for (case in tampered) {
    expect_error(peakgamma:::app_read_project(write(case[[1]](project))), case[[2]], fixed = TRUE)
  }
  junk <- tempfile(tmpdir = folder)
  writeLines("X\n\001\002 not json", junk)
  expect_error(peakgamma:::app_read_project(junk), "not a project file", fixed = TRUE)
})
