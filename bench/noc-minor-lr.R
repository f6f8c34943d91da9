# Why a minor contributor's LR of the stutter-type study is lower under the
# full model than under back stutter alone: profile 2 of three persons
# (bench/stutter-study-profiles.R; proportions 0.556, 0.311, 0.133) at five
# markers. Per marker, the LR of C3 under each model; the hypotheses'
# stutter estimates; the places of C3's alleles among the majors' stutter
# targets; and the LR with forward and double back stutter held at the
# calibration (the truth of the simulation), as a lab may hold them from
# its validation, and with more starts, to tell the model's answer from
# the search's.
#   Rscript bench/noc-minor-lr.R [lib] [persons] [profile] [person] [markers...]
source(file.path("bench", "builds.R"))
a <- bench_args(lib = "", persons = 3L, profile = 2L, person = "C3",
                rest = c("D21S11", "FGA", "D2S1338", "D12S391", "D18S51"))
bench_library(a$lib)
source(file.path("bench", "stutter-study-profiles.R"))
options(width = 200)
pr <- study_profile(a$persons, a$profile)
cs <- study_case(pr$full, pr$refs, a$rest)
types <- if (any(a$rest %in% study_half_back)) study_types else setdiff(study_types, "half_back")
shown <- function(e) paste(names(unlist(e)), signif(unlist(e), 3), collapse = " ")
lr_of <- function(model, label, starts = 2, fixed = NULL) {
  t0 <- proc.time()[["elapsed"]]
  lr <- suppressWarnings(likelihood_ratio(
    cs, study_hypothesis(model, a$persons, a$person, name = "Hp"),
    study_hypothesis(model, a$persons, name = "Hd"), starts = starts, fixed = fixed,
    hessian = FALSE, progress = FALSE, threads = 1))
  cat(sprintf("\n== %s: log10 LR of %s %.2f (Hp %.3f, Hd %.3f; %.0f s)\n", label, a$person,
              lr$log10_lr, lr$hp$loglik, lr$hd$loglik, proc.time()[["elapsed"]] - t0))
  print(lr$per_marker, row.names = FALSE, digits = 4)
  cat("Hp:", shown(lr$hp$estimate), "\nHd:", shown(lr$hd$estimate), "\n")
  lr
}
cat(sprintf("%d persons, profile %d (proportions %s), markers %s\n", a$persons, a$profile,
            paste(sprintf("%.3f", pr$proportions), collapse = ", "), paste(a$rest, collapse = ", ")))
# Where the person's alleles lie among the stutter targets of the others'.
unit <- 4
for (mk in a$rest) {
  g <- pr$refs[pr$refs$marker == mk, ]
  own <- unlist(g[g$person == a$person, c("allele1", "allele2")])
  others <- unique(unlist(g[g$person != a$person, c("allele1", "allele2")]))
  at <- vapply(own, function(x) {
    hit <- vapply(setdiff(types, "half_back"), function(t) {
      any(peakgamma:::stutter_target(others, t, unit) == x, na.rm = TRUE)
    }, logical(1))
    paste(c(if (x %in% others) "shared", names(hit)[hit]), collapse = "+")
  }, "")
  cat(sprintf("%-8s %s: %s\n", mk, a$person, paste(sprintf("%s (%s)", own, ifelse(nzchar(at), at, "-")),
                                                     collapse = ", ")))
}
back <- lr_of("back", "back stutter only")
full <- lr_of(types, "full model")
sc <- full$hd$model$stutter_scale
held <- list(stutter_forward = sc[["forward"]], stutter_double_back = sc[["double_back"]])
invisible(lr_of(types, sprintf("full model, forward %.4f and double back %.4f held at the calibration",
                               held$stutter_forward, held$stutter_double_back), fixed = held))
invisible(lr_of(types, "full model, 6 starts", starts = 6))
