# Stutter types drawn with allele-specific ratios, and their calibration:
# read from a lab's file, written back, estimated from single-source profiles.

calibration_csv <- function(lines) {
  path <- tempfile(fileext = ".csv")
  writeLines(lines, path)
  path
}

# Expected ratios by marker and type: back grows with the allele, the
# others are small.
truth_calibration <- function() {
  read_stutter_calibration(data.frame(
    marker = rep(c("D8S1179", "SE33"), each = 4),
    type = rep(c("back", "forward", "double_back", "half_back"), 2),
    intercept = c(-0.02, 0.004, 0.001, 0, 0.01, 0.01, 0, 0.004),
    slope = c(0.007, 0.0008, 0.0003, 0, 0.004, 0, 0.0002, 0.0004),
    se_intercept = NA, se_slope = NA))
}

test_that("a calibration file is read with its source, and written back the same", {
  path <- calibration_csv(c(
    "# source: lab validation 2025, 40 donors",
    "marker,type,intercept,slope,se_intercept,se_slope",
    "TH01,back,-0.012,0.0061,0.004,0.0005",
    "D8S1179,forward,0.002,0.0009,,"))
  cal <- read_stutter_calibration(path)
  expect_s3_class(cal, "pg_stutter_calibration")
  expect_identical(names(cal), c("marker", "type", "intercept", "slope", "se_intercept",
                                 "se_slope"))
  expect_identical(attr(cal, "source"), "lab validation 2025, 40 donors")
  expect_identical(cal$se_slope, c(0.0005, NA))
  out <- tempfile(fileext = ".csv")
  write_stutter_calibration(cal, out)
  again <- read_stutter_calibration(out)
  expect_identical(as.data.frame(again), as.data.frame(cal))
  expect_identical(attr(again, "source"), attr(cal, "source"))
  expect_output(print(cal), "Source: lab validation 2025, 40 donors")
  # Without a source line, the file names it.
  plain <- calibration_csv(c("marker,type,intercept,slope,se_intercept,se_slope",
                             "TH01,back,0,0.005,,"))
  expect_identical(attr(read_stutter_calibration(plain), "source"),
                   sprintf("file '%s'", basename(plain)))
})

test_that("a malformed calibration file is an error naming its line and cause", {
  head <- "marker,type,intercept,slope,se_intercept,se_slope"
  cases <- list(
    list(c(head, "TH01,back,0,0.005,,", "TH01,reverse,0,0.001,,"),
         "line 3: type 'reverse' is not a stutter type (back, forward, double_back, half_back)"),
    list(c("# source: x", head, "TH01,back,0,0.005,,", "TH01,back,0,0.006,,"),
         "line 4: marker TH01, type back is given twice, also in line 3"),
    list(c(head, "TH01,back,zero,0.005,,"), "line 2: intercept 'zero' is not a number"),
    list(c(head, "TH01,back,0,,,"), "line 2: slope is missing"),
    list(c(head, "TH01,back,0,0.005,-0.1,"), "line 2: se_intercept -0.1 must not be negative"),
    list(c(head, ",back,0,0.005,,"), "line 2: marker is missing"),
    list(c("marker,type,intercept,slope", "TH01,back,0,0.005"),
         ": missing columns 'se_intercept', 'se_slope'"))
  for (cs in cases) {
    path <- calibration_csv(cs[[1]])
    expect_error(read_stutter_calibration(path),
                 sprintf("file '%s'%s%s", path, if (grepl("^:", cs[[2]])) "" else ", ", cs[[2]]),
                 fixed = TRUE, label = cs[[2]])
  }
})

test_that("every stutter type is drawn at its position with the calibration's ratios", {
  cal <- truth_calibration()
  refs <- data.frame(person = "A", marker = c("D8S1179", "SE33"), allele1 = c("10", "11.3"),
                     allele2 = c("14", "22"))
  # A tiny CV puts every height at its expectation.
  peaks <- simulate_peaks(refs, "A", 1, mean = 1e5, cv = 0.001, threshold = 1,
                          stutter = c(back = 1, forward = 1, double_back = 1, half_back = 1),
                          stutter_calibration = cal, half_back_markers = "SE33", seed = 1)
  height <- function(mk, a) peaks$height[peaks$marker == mk & peaks$allele == a]
  # The parent keeps 1 - sum of its ratios; each position gets its ratio of
  # the parent's own signal.
  check <- function(mk, parent, type, target) {
    x <- as.numeric(parent)
    ratios <- vapply(c("back", "forward", "double_back", "half_back"), function(t) {
      r <- cal[cal$marker == mk & cal$type == t, ]
      if (t == "half_back" && mk != "SE33") 0 else max(r$intercept + r$slope * x, 0)
    }, numeric(1))
    expect_equal(height(mk, target) / height(mk, parent), ratios[[type]] / (1 - sum(ratios)),
                 tolerance = 0.01, label = sprintf("%s %s of %s at %s", mk, type, parent, target))
  }
  check("D8S1179", "14", "back", "13")
  check("D8S1179", "14", "forward", "15")
  check("D8S1179", "10", "double_back", "8")
  check("SE33", "22", "back", "21")
  check("SE33", "22", "half_back", "21.2")
  check("SE33", "11.3", "half_back", "11.1")
  check("SE33", "11.3", "double_back", "9.3")
  # Half-repeat stutter only at the markers given.
  expect_false(any(grepl("\\.2$", peaks$allele[peaks$marker == "D8S1179"])))
  # Every position of every type is listed: 8 and 12 (double back), 9 and 13
  # (back), 11 and 15 (forward).
  expect_true(all(c("8", "9", "11", "12", "13", "15") %in% peaks$allele[peaks$marker == "D8S1179"]))
})

test_that("back stutter alone draws the profiles it always drew", {
  refs <- data.frame(person = rep(c("A", "B"), each = 3),
                     marker = rep(c("TH01", "TPOX", "D8S1179"), 2),
                     allele1 = c("6", "8", "12", "7", "9", "13"),
                     allele2 = c("9.3", "11", "14", "9.3", "11", "13"))
  draw <- function(stutter) {
    simulate_peaks(refs, c("A", "B"), c(0.7, 0.3), mean = 900, cv = 0.25, slope = 0.995,
                   stutter = stutter, replicates = 2, drop_in_prob = 0.5,
                   frequencies = freq_file, seed = 3)
  }
  # Drawn by the version before stutter types (a pinned profile).
  pinned <- c(193, 92, 339, 301, 387, 169, 186, 266, 227, 160, 624, 235, 93, 299, 166, 331, 208)
  expect_identical(draw(0.08)$height, pinned)
  expect_identical(draw(c(back = 0.08)), draw(0.08))
  expect_identical(draw(c(back = 0.08, forward = 0)), draw(0.08))
  # A calibration without rows for these markers leaves the ratios alone.
  other <- read_stutter_calibration(data.frame(marker = "SE33", type = "back", intercept = 0,
                                               slope = 0.004, se_intercept = NA,
                                               se_slope = NA))
  expect_identical(simulate_peaks(refs, c("A", "B"), c(0.7, 0.3), mean = 900, cv = 0.25,
                                  slope = 0.995, stutter = 0.08, replicates = 2,
                                  drop_in_prob = 0.5, frequencies = freq_file, seed = 3,
                                  stutter_calibration = other)$height, pinned)
})

test_that("bad stutter settings of a simulation stop with a message naming them", {
  refs <- data.frame(person = "A", marker = "TH01", allele1 = "6", allele2 = "9.3")
  sim <- function(...) simulate_peaks(refs, "A", 1, mean = 1000, cv = 0.2, seed = 1, ...)
  cases <- list(
    list(list(stutter = c(back = 0.05, reverse = 0.01)),
         "stutter must be the back-stutter proportion or proportions named by stutter type"),
    list(list(stutter = c(back = 0.05, forward = 1.2)),
         "stutter[\"forward\"] must be a number in [0, 1), got 1.2"),
    list(list(stutter = c(back = 0.6, forward = 0.5)),
         "the stutter ratios of TH01 allele 6 add up to 1.1"),
    list(list(stutter_calibration = 3), "stutter_calibration must be NULL, a calibration"))
  for (cs in cases) expect_error(do.call(sim, cs[[1]]), cs[[2]], fixed = TRUE)
})

test_that("calibrate_stutter() recovers the ratios it was simulated with", {
  truth <- truth_calibration()
  set.seed(11)
  al <- list(D8S1179 = as.character(8:18), SE33 = as.character(12:32))
  persons <- sprintf("P%02d", 1:24)
  refs <- do.call(rbind, lapply(persons, function(p) do.call(rbind, lapply(names(al), function(mk) {
    a <- sort(sample(al[[mk]], 2))
    data.frame(person = p, marker = mk, allele1 = a[1], allele2 = a[2])
  }))))
  profiles <- lapply(seq_along(persons), function(i) {
    simulate_peaks(refs, persons[i], 1, mean = 20000, cv = 0.05, threshold = 5,
                   stutter = c(back = 1, forward = 1, double_back = 1, half_back = 1),
                   stutter_calibration = truth, half_back_markers = "SE33", replicates = 2,
                   seed = i)
  })
  names(profiles) <- persons
  fit <- calibrate_stutter(profiles, refs, half_back_markers = "SE33", source = "test")
  expect_s3_class(fit, "pg_stutter_calibration")
  expect_identical(attr(fit, "source"), "test")
  both <- merge(as.data.frame(fit), as.data.frame(truth), by = c("marker", "type"))
  # Rows whose truth is 0 everywhere draw no stutter: no observations, no row.
  expect_identical(nrow(both), 7L)
  expect_true(all(abs(both$intercept.x - both$intercept.y) < 3 * both$se_intercept.x))
  expect_true(all(abs(both$slope.x - both$slope.y) < 3 * both$se_slope.x))
  obs <- attr(fit, "observations")
  expect_true(all(c("donor", "marker", "type", "allele", "parent_height", "ratio") %in% names(obs)))
  # A peaks table of samples named by their donors gives the same estimates.
  one <- do.call(rbind, lapply(persons, function(p) transform(profiles[[p]],
                                                               replicate = paste(p, replicate))))
  donors <- stats::setNames(rep(persons, each = 2), paste(rep(persons, each = 2), 1:2))
  fit2 <- calibrate_stutter(one, refs, donors = donors, half_back_markers = "SE33",
                            source = "test")
  expect_equal(fit2$slope, fit$slope)
  # Too few observations: no row, and a note that says so.
  few <- calibrate_stutter(profiles[1:2], refs, types = "back", min_observations = 10)
  expect_identical(nrow(few), 0L)
  expect_match(attr(few, "notes"), "no row (fewer than 10 observations", fixed = TRUE)
  png(tempfile(fileext = ".png"))
  expect_silent(plot(fit))
  dev.off()
  expect_error(calibrate_stutter(profiles, refs, types = "sideways"), "types must be stutter types")
  expect_error(calibrate_stutter(list(profiles[[1]]), refs), "donors: a list of profiles")
  names(profiles)[1] <- "nobody"
  expect_error(calibrate_stutter(profiles, refs), "donors without a reference: nobody")
})

test_that("the shipped GlobalFiler calibration covers every marker with its source", {
  cal <- read_stutter_calibration(example_file("globalfiler-stutter.csv"))
  str <- kit_markers("GlobalFiler")
  str <- str$marker[str$type == "STR"]
  expect_setequal(unique(cal$marker), str)
  expect_setequal(cal$type[cal$marker %in% c("SE33", "D1S1656")],
                  c("back", "forward", "double_back", "half_back"))
  expect_match(attr(cal, "source"), "^example: calibrate_stutter\\(\\) on 200 single-source")
  # Back stutter grows with the allele at every marker.
  expect_true(all(cal$slope[cal$type == "back"] > 0))
  png(tempfile(fileext = ".png"))
  expect_silent(plot(cal, markers = c("SE33", "TH01")))
  dev.off()
  expect_error(plot(cal, markers = "XYZ"), "markers: XYZ not in the calibration")
})
