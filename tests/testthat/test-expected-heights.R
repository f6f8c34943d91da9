# The expected heights that plots and the model check draw are the means of
# the gammas the likelihood uses, under every stutter type, a calibration
# and replicates of their own parameters.

# Two replicates at TH01 and SE33 (a marker of half back stutter).
heights_case <- function() {
  peaks <- data.frame(
    replicate = rep(1:2, c(9, 8)),
    marker = c(rep("TH01", 5), rep("SE33", 4), rep("TH01", 4), rep("SE33", 4)),
    allele = c("6", "7", "8", "9.3", "10.3", "19", "20", "21", "18.2",
               "6", "7", "9.3", "5", "19", "20", "21", "17"),
    height = c(900, 75, 60, 700, 55, 820, 90, 650, 60,
               450, 40, 360, 52, 390, 55, 300, 58))
  refs <- data.frame(person = rep(c("victim", "suspect"), each = 2),
                     marker = rep(c("TH01", "SE33"), 2),
                     allele1 = c("6", "19", "9.3", "21"), allele2 = c("7", "20", "9.3", "21"))
  freqs <- data.frame(
    marker = rep(c("TH01", "SE33"), c(7, 7)),
    allele = c("5", "6", "7", "8", "9.3", "10", "10.3", "17", "18", "18.2", "19", "20", "21", "22"),
    frequency = c(0.02, 0.23, 0.19, 0.12, 0.3, 0.08, 0.02, 0.1, 0.15, 0.05, 0.2, 0.2, 0.2, 0.1))
  suppressMessages(suppressWarnings(read_case(peaks, refs, freqs, unseen = "merge")))
}

test_that("each position's expected height is the mean of the likelihood's gamma", {
  case <- heights_case()
  cal <- structure(data.frame(marker = c("TH01", "SE33", "SE33"), type = c("back", "back", "forward"),
                              intercept = c(0.2, 0.1, 0.02), slope = c(0.1, 0.04, 0),
                              se_intercept = 0, se_slope = 0),
                   class = c("pg_stutter_calibration", "data.frame"), source = "test")
  all4 <- c("back", "forward", "double_back", "half_back")
  cases <- list(
    list(stutter = "back"), list(stutter = "forward"), list(stutter = "double_back"),
    list(stutter = "half_back"), list(stutter = all4),
    list(stutter = all4, cal = cal),
    list(stutter = c("back", "forward"), cal = cal, own = c("mean", "cv", "stutter")),
    list(stutter = all4, own = "mean"))
  for (cs in cases) {
    label <- paste(c(cs$stutter, if (!is.null(cs$cal)) "calibrated", cs$own), collapse = " ")
    h <- hypothesis(2, "victim", stutter = cs$stutter, stutter_calibration = cs$cal,
                    stutter_alleles = TRUE,
                    replicate_parameters = if (is.null(cs$own)) character() else cs$own)
    model <- build_model(case, h)
    point <- list(mixture = c(0.6, 0.4), mean = c(1000, 520), cv = c(0.2, 0.3), slope = 0.995,
                  stutter = c(0.08, 0.05), stutter_forward = 0.02, stutter_double_back = 0.01,
                  stutter_half_back = 0.03)
    for (p in setdiff(peakgamma:::all_scalar_parameters, c("slope", cs$own))) {
      point[[p]] <- point[[p]][1]
    }
    point <- peakgamma:::natural_point(model, utils::modifyList(
      point, stats::setNames(lapply(peakgamma:::unmodelled_parameters(h), function(p) 0),
                             peakgamma:::unmodelled_parameters(h))))
    for (m in seq_along(model$marker_data)) {
      data <- model$marker_data[[m]]
      n_a <- length(data$freq)
      rows <- c(1, 1 + seq_len(min(6, nrow(data$geno) - 1)) * 2) %% nrow(data$geno) + 1
      for (g in rows) {
        dose <- cbind(tabulate(data$geno[data$known[1] + 1, ] + 1L, n_a),
                      tabulate(data$geno[g, ] + 1L, n_a))
        for (r in 1:2) {
          at <- peakgamma:::replicate_point(point, r)
          e <- peakgamma:::expected_heights(dose, at, data)
          p <- list(w = unname(at$mixture), mu = at$mean, sigma = at$cv, beta = at$slope,
                    xi = at$stutter, xi_other = c(at$stutter_forward, at$stutter_double_back,
                                                  at$stutter_half_back))
          k <- ref_shapes(data, dose, p)
          expect_equal(e$total, at$mean * at$cv^2 * k, tolerance = 1e-12,
                       info = sprintf("%s, marker %d, genotype %d, replicate %d", label, m, g, r))
          expect_equal(e$total, e$allelic + rowSums(e$by_type), tolerance = 1e-12)
        }
      }
    }
  }
})

test_that("the profile plot's table names the stutter types that reach each position", {
  case <- heights_case()
  fit <- fit_hypothesis(case, hypothesis(2, "victim", stutter = c("back", "forward"),
                                         stutter_alleles = TRUE),
                        starts = 1, hessian = FALSE, progress = FALSE)
  tab <- plot_profile(fit, file = tempfile(fileext = ".png"))
  at <- function(mk, a) unique(tab$stutter_type[tab$marker == mk & tab$allele == a])
  # TH01 6 and 7 are the victim's: 8 is 7's forward target, 5 6's back one,
  # and 6 receives 7's back stutter and 5's nothing (5 is no carried allele).
  expect_identical(at("TH01", "8"), "forward")
  expect_identical(at("TH01", "5"), "back")
  expect_identical(at("TH01", "6"), "back")
  expect_true(all(tab$expected_stutter[tab$stutter_type == ""] == 0))
})
