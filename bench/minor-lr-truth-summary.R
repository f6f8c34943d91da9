# The tables of bench/minor-lr-truth.R's runs together: every true
# contributor's log10 LR under each fitted model against the LR at the
# simulation's truth, the differences, and a summary by the person's place
# in the profile (the largest proportion; below 0.05; the others below
# 0.35 and from 0.35). Reads bench/results/minor-lr-truth-*.rds (all but the
# summary's own), writes the summary's rds; no fits.
#   Rscript bench/minor-lr-truth-summary.R [out.rds]
out <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(out)) out <- file.path("bench", "results", "minor-lr-truth-summary.rds")
files <- setdiff(Sys.glob(file.path("bench", "results", "minor-lr-truth-*.rds")), out)
runs <- lapply(files, readRDS)
options(width = 200)
cat("Runs:", paste(basename(files), collapse = ", "), "\n")
for (i in seq_along(runs)) {
  cat(sprintf("  %s: %d markers (%s)\n", basename(files[i]), length(runs[[i]]$markers),
              paste(runs[[i]]$markers, collapse = ", ")))
}
tagged <- function(part) {
  do.call(rbind, lapply(seq_along(runs), function(i) {
    x <- runs[[i]][[part]]
    if (!is.null(x)) cbind(run = basename(files[i]), x)
  }))
}
lr <- tagged("summary")
fits <- tagged("fits")
# What each fit gained over the truth, in log10 units: the fitted LR less
# the LR at the truth is the Hp fit's gain less the Hd fit's.
gain <- function(run, profile, model, hypothesis) {
  at <- function(m) {
    fits$loglik[fits$run == run & fits$profile == profile & fits$model == m &
                  fits$hypothesis == hypothesis]
  }
  (at(model) - at("truth")) / log(10)
}
for (m in c("full", "held")) {
  lr[[paste0("hp_gain_", m)]] <- mapply(gain, lr$run, lr$profile, m, paste("Hp", lr$person))
  lr[[paste0("hd_gain_", m)]] <- mapply(gain, lr$run, lr$profile, m, "Hd")
}
lr <- lr[stats::complete.cases(lr[, c("lr_truth", "lr_full", "lr_held", "lr_back")]), ]
lr <- lr[order(lr$persons, lr$markers, lr$profile, lr$person), ]
largest <- stats::ave(lr$proportion, interaction(lr$persons, lr$markers, lr$profile, drop = TRUE),
                      FUN = max)
lr$place <- ifelse(lr$proportion == largest, "major",
                   ifelse(lr$proportion < 0.05, "trace (< 0.05)",
                          ifelse(lr$proportion < 0.35, "minor (0.05-0.35)", "middle (>= 0.35)")))
for (m in c("full", "held", "back")) lr[[paste0(m, "_minus_truth")]] <- lr[[paste0("lr_", m)]] - lr$lr_truth
cat("\nEvery true contributor: log10 LR at the truth and fitted, and fitted less truth\n")
print(lr[, setdiff(names(lr), "run")], row.names = FALSE, digits = 3)
by_place <- do.call(rbind, lapply(split(lr, list(lr$persons, lr$markers, lr$place), drop = TRUE), function(g) {
  row <- data.frame(persons = g$persons[1], markers = g$markers[1], place = g$place[1], people = nrow(g))
  for (m in c("full", "held", "back")) {
    d <- g[[paste0(m, "_minus_truth")]]
    row[[paste0(m, "_mean")]] <- mean(d)
    row[[paste0(m, "_mean_abs")]] <- mean(abs(d))
    row[[paste0(m, "_below")]] <- sum(d < 0)
  }
  closest <- vapply(seq_len(nrow(g)), function(i) {
    d <- abs(unlist(g[i, c("full_minus_truth", "held_minus_truth", "back_minus_truth")]))
    c("full", "held", "back")[which.min(d)]
  }, "")
  for (m in c("full", "held", "back")) row[[paste0("closest_", m)]] <- sum(closest == m)
  row
}))
cat("\nBy place: mean of fitted less truth, mean of its absolute value, how many below the truth,",
    "and how many persons each fitted model is closest to the truth for\n")
print(by_place, row.names = FALSE, digits = 3)
restarted <- fits[nzchar(fits$restarts), ]
cat(sprintf("\nFits restarted from the truth or an Hp estimate: %d of %d\n", nrow(restarted),
            sum(fits$model != "truth")))
if (nrow(restarted)) print(restarted[, c("persons", "profile", "model", "hypothesis", "restarts")],
                           row.names = FALSE)
saveRDS(list(lr = lr, by_place = by_place, restarted = restarted), out)
