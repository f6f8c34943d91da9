# The non-contributor test with 10^6 random people and a database search over
# 10^5 references, for the example case on its 15 markers (victim, suspect
# and one unknown under Hp; the victim and two unknowns under Hd), against
# the full re-evaluation of a few people (a model rebuilt with the person's
# genotype in the suspect's place, evaluated at the fitted parameters).
#   Rscript bench/bench-noncontrib.R [lib] [threads]
source(file.path("bench", "builds.R"))
bench_assign(bench_args(lib = "", threads = 4L))
bench_library(lib)
options(peakgamma.threads = threads)

ex <- function(f) system.file("extdata", f, package = "peakgamma")
case <- suppressMessages(read_case(ex("example-peaks.csv"), ex("example-references.csv"),
                                   ex("identifiler-frequencies.csv")))
hp <- hypothesis(3, c("victim", "suspect"))
hd <- hypothesis(3, "victim")
fit_time <- system.time(lr <- suppressWarnings(
  likelihood_ratio(case, hp, hd, starts = 1, hessian = FALSE, progress = FALSE)))[["elapsed"]]
cat(sprintf("%d markers, %d threads; fit of the pair %.1f s; log10 LR %.3f\n",
            length(case$markers), threads, fit_time, lr$log10_lr))
n_geno <- vapply(lr$hp$model$markers, function(m) nrow(m$genotypes), integer(1))
cat(sprintf("genotypes per marker: %s (total %d)\n", paste(n_geno, collapse = " "), sum(n_geno)))

timed <- function(label, expr) {
  t <- system.time(value <- expr)[["elapsed"]]
  cat(sprintf("%-48s %8.2f s\n", label, t))
  invisible(list(value = value, time = t))
}
table_run <- timed("genotype table alone", peakgamma:::lr_genotype_table(lr))
nc <- timed("non-contributor test, 10^6 people", non_contributor_test(lr, n = 1e6, seed = 1))
print(nc$value)

# A database of 10^5 references drawn from the frequencies.
freqs <- case$frequencies
n_db <- 1e5
set.seed(2)
db <- do.call(rbind, lapply(case$markers, function(mk) {
  f <- freqs[[mk]]
  a <- matrix(sample(names(f), 2 * n_db, replace = TRUE, prob = f), ncol = 2)
  data.frame(person = sprintf("R%06d", seq_len(n_db)), marker = mk, allele1 = a[, 1],
             allele2 = a[, 2], stringsAsFactors = FALSE)
}))
read_time <- timed("read_references() of the database", read_references(db))
found <- timed("database search, 10^5 references", database_search(lr, db, top = 5))
print(found$value[, 1:5])

# The full re-evaluation per person, for comparison.
few <- unique(db$person)[1:10]
rebuilt <- function(p) {
  g <- db[db$person == p, ]
  cs <- case
  refs <- cs$references
  at <- refs$person == "suspect"
  refs[at, c("allele1", "allele2")] <- g[match(refs$marker[at], g$marker), c("allele1", "allele2")]
  cs$references <- refs
  e <- lr$hp$estimate
  ll <- loglik(build_model(cs, hp), mixture = unname(e$mixture), mean = e$mean, cv = e$cv,
               slope = e$slope, stutter = e$stutter)
  (ll - lr$hd$loglik) / log(10)
}
full <- timed("full re-evaluation of 10 people", vapply(few, rebuilt, numeric(1)))
per_person <- full$time / length(few)
table_lr <- database_search(lr, db[db$person %in% few, ], top = 10)
cat(sprintf("largest difference table vs full re-evaluation: %.2g (log10)\n",
            max(abs(table_lr$log10_lr[match(few, table_lr$person)] - full$value))))
cat(sprintf("full re-evaluation: %.3f s per person; 10^6 people would take %.0f s (%.0f x the test)\n",
            per_person, per_person * 1e6, per_person * 1e6 / nc$time))
