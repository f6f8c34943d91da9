# The full model's side of the stutter-type study on one profile, fit by
# fit, for profiles where the study's table (bench/bench-stutter-study.R)
# costs too much: the number of contributors' fits at n - 1 and n as the
# table runs them (`starts` data starts and the nested start from the fit
# of one fewer), the fit at n + 1 from the nested start alone (the n fit's
# estimate with a 1% added unknown: its log-likelihood is at least the n
# fit's less what the 1% costs, so it can only understate how much the
# added unknown gains), and the true contributors' LRs at n. Every fit's
# log-likelihood, BIC, seconds and stutter estimates are printed as it
# ends and saved.
#   Rscript bench/noc-full-fits.R [lib] [persons] [profile] [out.rds]
#   BENCH_THREADS=k likelihood threads (default 3)
#   BENCH_MARKERS=a,b the markers (default the kit's STR markers but SE33)
source(file.path("bench", "builds.R"))
a <- bench_args(lib = "", persons = 3L, profile = 1L, out = "")
bench_library(a$lib)
source(file.path("bench", "stutter-study-profiles.R"))
threads <- as.integer(Sys.getenv("BENCH_THREADS", "3"))
markers <- strsplit(Sys.getenv("BENCH_MARKERS", paste(setdiff(study_markers, "SE33"),
                                                      collapse = ",")), ",")[[1]]
options(width = 200)
n <- a$persons
pr <- study_profile(n, a$profile)
cs <- study_case(pr$full, pr$refs, markers)
types <- if (any(markers %in% study_half_back)) study_types else setdiff(study_types, "half_back")
hyp <- function(...) study_hypothesis(types, ...)
cat(sprintf("%d persons, profile %d (proportions %s), %d markers, %d threads\n", n, a$profile,
            paste(sprintf("%.3f", pr$proportions), collapse = ", "), length(markers), threads))
rows <- list()
fits <- list()
one_fit <- function(label, h, starts, start = NULL) {
  t0 <- proc.time()[["elapsed"]]
  f <- peakgamma:::quiet_fit(cs, h, starts = starts + !is.null(start), start = start,
                            threads = threads)
  ll <- stats::logLik(f)
  e <- f$estimate
  row <- data.frame(persons = n, profile = a$profile, markers = length(markers), fit = label,
                    unknowns = h$contributors - length(h$conditioned), loglik = f$loglik,
                    df = attr(ll, "df"), BIC = stats::BIC(f), starts = starts + !is.null(start),
                    seconds = proc.time()[["elapsed"]] - t0,
                    stutter = e$stutter, forward = e$stutter_forward,
                    double_back = e$stutter_double_back,
                    half_back = if (is.null(e$stutter_half_back)) NA else e$stutter_half_back,
                    mixture = paste(sprintf("%.3f", e$mixture), collapse = " "))
  print(row, row.names = FALSE, digits = 6)
  rows[[length(rows) + 1]] <<- row
  f
}
for (u in max(1L, n - 1L):n) {
  start <- if (u > max(1L, n - 1L)) peakgamma:::nested_start(fits[[as.character(u - 1)]], u, NULL)
  fits[[as.character(u)]] <- one_fit(sprintf("%d unknowns", u), hyp(u), 2, start)
}
fits[[as.character(n + 1)]] <- one_fit(sprintf("%d unknowns", n + 1), hyp(n + 1), 0,
                                       peakgamma:::nested_start(fits[[as.character(n)]], n + 1,
                                                                NULL))
# Only the nested start at n + 1: one start less than the table's data starts.
tab <- do.call(rbind, rows)
cat(sprintf("BIC chooses %d\n", tab$unknowns[which.min(tab$BIC)]))
for (p in sprintf("C%d", seq_len(n))) {
  hp <- one_fit(sprintf("Hp %s", p), hyp(n, p, name = "Hp"), 2)
  cat(sprintf("log10 LR %s = %.2f\n", p, (hp$loglik - fits[[as.character(n)]]$loglik) / log(10)))
}
tab <- do.call(rbind, rows)
if (nzchar(a$out)) saveRDS(tab, a$out)
