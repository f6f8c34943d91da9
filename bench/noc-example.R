# A GlobalFiler three-person mixture in two replicates that carries every
# stutter type (back, forward, double back, half-repeat back at D1S1656 and
# SE33, at the example calibration's allele-specific ratios): the number of
# contributors' table under the back-only model and under the full model
# (every type, the calibration), and the LR of the first contributor under
# the full model at the number it chooses, with what the case report says of
# the two numbers. Profile k of bench/stutter-study-profiles.R (seeded);
# by default profile 2 at five markers, where back stutter alone chooses
# four contributors and the full model three (about an hour on 3 threads).
#   Rscript bench/noc-example.R [lib] [persons] [profile] [markers...]
#   (BENCH_THREADS=k likelihood threads, default 4)
source(file.path("bench", "builds.R"))
a <- bench_args(lib = "", persons = 3L, profile = 2L,
                rest = c("D21S11", "FGA", "D2S1338", "D12S391", "D18S51"))
bench_library(a$lib)
source(file.path("bench", "stutter-study-profiles.R"))
threads <- as.integer(Sys.getenv("BENCH_THREADS", "4"))
options(width = 200)
n <- a$persons
pr <- study_profile(n, a$profile)
cs <- study_case(pr$full, pr$refs, a$rest)
full_types <- if (any(a$rest %in% study_half_back)) study_types else
  setdiff(study_types, "half_back")
cat(sprintf("%d persons (proportions %s), markers %s\n", n,
            paste(sprintf("%.3f", pr$proportions), collapse = ", "),
            paste(a$rest, collapse = ", ")))
tables <- list()
for (model in list("back", full_types)) {
  label <- if (identical(model, "back")) "back stutter only" else
    paste(model, collapse = " + ")
  t0 <- proc.time()[["elapsed"]]
  noc <- number_of_contributors(cs, study_hypothesis(model, n), contributors = max(1, n - 1):(n + 1),
                                starts = 2, progress = FALSE, threads = threads)
  cat(sprintf("\n== %s (%.0f s): BIC chooses %d\n", label, proc.time()[["elapsed"]] - t0,
              noc$chosen))
  print(noc$table[c("contributors", "loglik", "df", "BIC", "proportions")], row.names = FALSE)
  tables[[label]] <- noc
}
noc <- tables[[length(tables)]]
lr <- likelihood_ratio(cs, study_hypothesis(full_types, noc$chosen, "C1", name = "Hp"),
                       study_hypothesis(full_types, noc$chosen, name = "Hd"), starts = 2,
                       hessian = FALSE, progress = FALSE, threads = threads)
cat(sprintf("\nFull model, %d contributors: log10 LR of C1 = %.2f\n", noc$chosen, lr$log10_lr))
cat(peakgamma:::contributors_remark(lr, noc), "\n")
