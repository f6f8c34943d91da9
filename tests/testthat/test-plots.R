# Figures: what they draw, and that they stay legible at the sizes they are
# drawn at (text size in device pixels, nothing cut), in a PNG file and in
# the case report.

plot_markers <- c("D3S1358", "vWA", "D16S539", "D8S1179", "D21S11", "D2S441", "TH01",
                  "D22S1045", "D5S818", "D10S1248", "D1S1656")

plot_lr <- local({
  cache <- NULL
  function() {
    if (is.null(cache)) {
      case <- suppressMessages(read_case(
        example_file("globalfiler-export-peaks.txt"),
        example_file("globalfiler-export-references.txt"), "norway", kit = "GlobalFiler",
        markers = plot_markers, unseen = "merge"))
      cache <<- suppressWarnings(likelihood_ratio(
        case, hypothesis(3, c("victim", "suspect"), name = "Hp"),
        hypothesis(3, "victim", name = "Hd"), starts = 1, hessian = FALSE, progress = FALSE))
    }
    cache
  }
})

test_that("plot(lr) draws the per-marker log10 LR, infinite and missing values included", {
  lr <- plot_lr()
  width <- report_figure_width
  expect_legible(function() expect_identical(plot(lr), lr), width,
                 report_lr_height(nrow(lr$per_marker)), label = "plot(lr)")
  expect_legible(function() plot(lr), 6, 4.5, label = "plot(lr), small")
  # An impossible Hd: -Inf at its unexplained marker would be +Inf in the
  # LR, the other markers without a value.
  odd <- lr
  odd$per_marker$log10_lr[1] <- Inf
  odd$per_marker$log10_lr[2:3] <- NA
  odd$log10_lr <- Inf
  tab <- expect_legible(function() plot(odd), 6, 4.5, label = "infinite LR")
  values <- paste(tab$label[tab$kind == "text"], collapse = " ")
  expect_true(grepl("Inf", values) && grepl("no value", values))
  expect_true(any(grepl("total Inf", tab$label[tab$kind == "main"])))
})

test_that("the per-dye view draws every dye and replicate on the kit's sizes", {
  lr <- plot_lr()
  file <- tempfile(fileext = ".png")
  tab <- plot_dyes(lr$hp, file = file)
  expect_true(file.exists(file))
  expect_identical(sort(unique(tab$dye)), sort(c("blue", "green", "yellow", "red", "purple")))
  # The contributors' shares and the stutter make up the expected height.
  parts <- tab[grep("^expected_", names(tab))]
  expect_equal(rowSums(parts), tab$expected, tolerance = 1e-9)
  expect_true(all(tab$size > 60 & tab$size < 460))
  unlink(file)
  reps <- lr$hp$model$case$replicates
  # At the size the case report draws one replicate, and in the PNG file.
  expect_legible(function() plot_dyes(lr$hp, replicates = reps[1]), report_figure_width,
                 report_dye_height(5), label = "plot_dyes, report")
  # The vignettes' figures are 7 inches wide.
  expect_legible(function() plot_dyes(lr$hp, replicates = reps[1]), 7, report_dye_height(5),
                 label = "plot_dyes, vignette")
  expect_legible(function() plot_dyes(lr$hp), 2000 / 150, (170 + 360 * 10) / 150, res = 150,
                 label = "plot_dyes, file")
  expect_error(plot_dyes(lr$hp, replicates = "x"), "replicates: x not a replicate of the case")
  no_kit <- lr$hp
  no_kit$model$case$kit <- NULL
  expect_error(plot_dyes(no_kit), "the per-dye view needs the kit's dyes and sizes")
})

test_that("the profile, Tippett, sensitivity and model check plots are legible at their sizes", {
  lr <- plot_lr()
  dec <- deconvolve(lr$hp, top = 1)
  nc <- non_contributor_test(lr, n = 2000)
  s <- sensitivity(lr$hp$model$case, lr$hp$model$hypothesis, lr$hd$model$hypothesis,
                   fst = c(0, 0.01), drop_in_prob = c(0.01, 0.05))
  check <- model_check(lr$hp)
  figures <- list(
    list("plot_profile, file", function() plot_profile(lr$hp, dec), 1800 / 150, 1300 / 150, 150),
    list("plot_profile, report",
         function() plot_profile(lr$hp, dec, columns = report_profile_columns),
         report_figure_width, report_profile_height(length(plot_markers)), 96),
    list("plot_profile, vignette",
         function() plot_profile(lr$hp, dec, columns = report_profile_columns),
         7, report_profile_height(length(plot_markers)), 96),
    list("Tippett plot", function() plot(nc), 7, 5, 96),
    list("sensitivity, report", function() plot(s), report_figure_width, 4.5, 96),
    list("model check per marker, report", function() plot(check, which = "markers"),
         report_figure_width, 7, 96),
    list("model check, report", function() plot(check, which = "overall"),
         report_figure_width, 5, 96),
    list("simulated peaks, report", function() plot(check, which = "simulated"),
         report_figure_width, 5, 96))
  for (f in figures) expect_legible(f[[2]], f[[3]], f[[4]], f[[5]], label = f[[1]])
})

test_that("the Tippett plot keeps to the informative range and states the shares", {
  lr <- plot_lr()
  nc <- non_contributor_test(lr, n = 2000)
  # The random people lie hundreds of log10 units below LR 1.
  expect_lt(stats::quantile(nc$log10_lr, 0.5), -50)
  tab <- figure_text(function() plot(nc), 7, 5)
  ticks <- NULL
  trace_ticks <- function() {
    plot(nc)
    ticks <<- graphics::par("usr")[1:2]
  }
  figure_text(trace_ticks, 7, 5)
  expect_gt(ticks[1], min(0, nc$observed) - max(10, abs(nc$observed) / 4) - 5)
  expect_gt(ticks[2], nc$observed)
  expect_true(any(grepl("LR >= 1: 0 of 2,000", tab$label)))
  expect_true(any(grepl("left of the axis", tab$label)))
})

test_that("the report of a kit's case shows each replicate per dye", {
  skip_if_not_installed("rmarkdown")
  skip_if_not(rmarkdown::pandoc_available(), "pandoc is not installed")
  lr <- plot_lr()
  s <- sensitivity(lr$hp$model$case, lr$hp$model$hypothesis, lr$hd$model$hypothesis, fst = 0)
  out <- file.path(new_tempdir(), "report.html")
  case_report(lr, out, sensitivity = s)
  html <- paste(readLines(out, warn = FALSE), collapse = " ")
  html <- gsub("base64,[^\"]*", "base64,", html)
  captions <- trimws(gsub("\\s+", " ", regmatches(
    html, gregexpr("(?<=<p class=\"caption\">)[^<]*", html, perl = TRUE))[[1]]))
  reps <- lr$hp$model$case$replicates
  expect_identical(
    grep("per dye on the size axis", captions, value = TRUE),
    sprintf(paste0("GlobalFiler, replicate %s: observed peaks and the heights expected under ",
                   "Hp, per dye on the size axis (click to enlarge)"), reps))
  expect_true("log10 LR per marker" %in% captions)
  # Figures no wider than the text column, and one click away from full size.
  imgs <- regmatches(html, gregexpr("<img src=\"data:image/png[^>]*>", html))[[1]]
  widths <- as.numeric(sub(".*width=\"([0-9]+)\".*", "\\1", imgs))
  expect_identical(length(widths), length(captions))
  expect_true(all(widths <= report_figure_width * 96))
  expect_match(html, "pg-zoom", fixed = TRUE)
})
