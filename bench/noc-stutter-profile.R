# Why a fit of the stutter-type study can end with forward or double back
# stutter at the lower bound (1e-6) while back stutter is estimated: the
# profile likelihood of the forward proportion on a two-person GlobalFiler
# profile of the study (bench/stutter-study-profiles.R, seven markers), the
# other parameters refitted at each value, against the truth (the
# calibration itself: the proportion equal to the model's stutter_scale),
# and a fit started at the truth. The forward products expected at the
# study's ratios (about 1% of a parent's height, 15 RFU at a unit dose of
# mean 1500) stay below the threshold of 50 almost always, so the data
# say little about them: a difference of a log-likelihood unit or less
# between the bound and the truth is the model's honest answer, not a
# search that stopped early. Also prints the log-likelihood against the
# half back proportion at the estimate (D1S1656's half back targets of
# whole alleles, x.2, are not in the frequency table and so have no
# position in the model).
#   Rscript bench/noc-stutter-profile.R [lib] [profile] [persons]
source(file.path("bench", "builds.R"))
a <- bench_args(lib = "", profile = 2L, persons = 2L)
bench_library(a$lib)
source(file.path("bench", "stutter-study-profiles.R"))
markers <- c("D1S1656", "D21S11", "FGA", "D2S1338", "D12S391", "vWA", "D18S51")
pr <- study_profile(a$persons, a$profile)
cs <- study_case(pr$full, pr$refs, markers)
h <- study_hypothesis(study_types, a$persons)
fit <- function(...) {
  suppressWarnings(fit_hypothesis(cs, h, starts = 2, hessian = FALSE, progress = FALSE,
                                  threads = 1, ...))
}
f <- fit()
sc <- f$model$stutter_scale
shown <- function(e) paste(names(unlist(e)), signif(unlist(e), 3), collapse = " ")
cat(sprintf("Profile %d of %d persons (proportions %s), markers %s\n", a$profile, a$persons,
            paste(sprintf("%.3f", pr$proportions), collapse = ", "), paste(markers, collapse = ", ")))
cat(sprintf("Estimate: log-likelihood %.3f; %s\n", f$loglik, shown(f$estimate)))
cat(sprintf("Truth (the calibration: the model's stutter_scale): %s\n", shown(sc)))
truth <- list(mixture = pr$proportions, mean = 1500, cv = 0.15, slope = 0.997,
              stutter = sc[["back"]], stutter_forward = sc[["forward"]],
              stutter_double_back = sc[["double_back"]], stutter_half_back = sc[["half_back"]])
cat(sprintf("Log-likelihood at the truth: %.3f\n", do.call(loglik, c(list(cs, h), truth))))
cat("\nProfile log-likelihood of the forward proportion (the others refitted)\n")
grid <- sort(unique(c(1e-6, 0.25, 0.5, 1, 1.5) * c(1, rep(sc[["forward"]], 4))))
prof <- do.call(rbind, lapply(grid, function(v) {
  g <- fit(fixed = list(stutter_forward = v))
  data.frame(forward = signif(v, 3), loglik = round(g$loglik, 3),
             below_max = round(f$loglik - g$loglik, 3),
             double_back = signif(g$estimate$stutter_double_back, 3),
             back = signif(g$estimate$stutter, 3))
}))
print(prof, row.names = FALSE)
g <- fit(start = truth)
cat(sprintf("\nFit started at the truth: log-likelihood %.3f; %s\n", g$loglik, shown(g$estimate)))
cat("\nLog-likelihood against the half back proportion at the estimate\n")
for (v in c(1e-6, 0.005, sc[["half_back"]], 0.05)) {
  p <- f$estimate
  p$stutter_half_back <- v
  cat(sprintf("  half_back %.3g: %.6f\n", v, do.call(loglik, c(list(cs, h), p))))
}
cat(sprintf("D1S1656 positions of the model: %s\n",
            paste(f$model$markers[["D1S1656"]]$alleles, collapse = " ")))
