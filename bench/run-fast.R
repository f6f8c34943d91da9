# One build, one task of bench/bench-fast.R, in a fresh R process:
#   Rscript bench/run-fast.R <lib> <task> <out.rds> [min_seconds]
# Tasks:
#   chains-<u>     the example case with stutter_alleles = TRUE, the victim and
#                  u unknowns, one evaluation on one thread
#   S5             bench-allelesum.R's six-unknown profile on one thread
#   reps-<r>-<how> four unknowns, r replicates with drop-in; how = drawn
#                  (heights drawn per replicate) or same (every replicate a
#                  copy of the first: the drop-in positions coincide)
#   threads        S4 (five unknowns) and its first marker alone on 1, 2, 4,
#                  8 threads and every core
# Saves list(seconds, loglik, engine) (threads: a table of seconds).
source(file.path("bench", "builds.R"))
bench_assign(bench_task(min_seconds = 1))
source(file.path("bench", "example-scenario.R"))
source(file.path("bench", "scenarios.R"))
Sys.setenv(OPENBLAS_NUM_THREADS = "1", OMP_NUM_THREADS = "1")

now <- function() proc.time()[["elapsed"]]
evaluate <- function(args, threads) peakgamma:::profile_loglik_call(args, "auto", threads = threads)
# Seconds per evaluation: one call when it takes min_seconds or more,
# otherwise as many as fit in min_seconds after a first one.
time_eval <- function(args, threads) {
  start <- now()
  first <- evaluate(args, threads)
  elapsed <- now() - start
  if (elapsed >= min_seconds) return(list(result = first, seconds = elapsed))
  n <- 0L
  start <- now()
  repeat {
    evaluate(args, threads)
    n <- n + 1L
    if (now() - start >= min_seconds) break
  }
  list(result = first, seconds = (now() - start) / n)
}
saved <- function(t) {
  saveRDS(list(seconds = t$seconds, loglik = t$result$loglik, engine = t$result$engine), out)
}

pack <- peakgamma:::pack_loglik_args

# Fifteen 10-allele markers, n_unknown unknowns, n_rep replicates with
# drop-in, neighbour stutter and degradation.
replicate_scenario <- function(n_unknown, n_rep, how, seed = 1) {
  set.seed(seed)
  w <- sort(runif(n_unknown, 0.2, 1), decreasing = TRUE)
  w <- w / sum(w)
  mu <- 1000; sigma <- 0.3; beta <- 0.997; xi <- 0.06; n_a <- 10
  markers <- lapply(1:15, function(m) {
    freq <- runif(n_a, 0.02, 1); freq <- freq / sum(freq)
    geno <- genotype_table(n_a)
    size <- sort(runif(n_a, 100, 350))
    truth <- sample(nrow(geno), n_unknown, replace = TRUE, prob = hw_genotype_prob(freq, geno))
    dose <- matrix(0, n_a, n_unknown)
    for (c in seq_len(n_unknown)) for (a in geno[truth[c], ] + 1) dose[a, c] <- dose[a, c] + 1
    k0 <- as.vector(dose %*% w) * beta^size / sigma^2
    k <- k0 * (1 - xi * (seq_len(n_a) > 1)) + xi * c(k0[-1], 0)
    draw <- function() {
      y <- ifelse(k > 0, rgamma(n_a, shape = pmax(k, 1e-8), scale = mu * sigma^2), 0)
      keep <- y >= 50
      data.frame(allele = which(keep) - 1L, height = round(y[keep]))
    }
    first <- draw()
    peaks <- lapply(seq_len(n_rep), function(r) if (how == "same" || r == 1) first else draw())
    list(freq = freq, geno = geno, genoProb = hw_genotype_prob(freq, geno),
         stutter = c(0L, seq_len(n_a - 1)), size = size, peaks = peaks)
  })
  pack(markers, n_contrib = n_unknown, param = c(head(w, -1), mu, sigma, beta, xi),
       n_rep = n_rep, drop_in_prob = 0.05, drop_in_rate = 0.01, threshold = 50)
}


if (startsWith(task, "chains-")) {
  saved(time_eval(example_victim_args(as.integer(sub("chains-", "", task)), lib)$args, 1))
} else if (task == "S5") {
  saved(time_eval(allelesum_scenario(0, 6), 1))
} else if (startsWith(task, "reps-")) {
  part <- strsplit(task, "-")[[1]]
  saved(time_eval(replicate_scenario(4, as.integer(part[2]), part[3]), 1))
} else if (task == "threads") {
  cores <- parallel::detectCores()
  counts <- sort(unique(c(1, 2, 4, 8, cores)))
  counts <- counts[counts <= cores]
  s4 <- allelesum_scenario(0, 5)
  # Its first marker alone: the generator draws the markers in order.
  one <- allelesum_scenario(0, 5, n_m = 1)
  tab <- data.frame(threads = counts,
                    S4 = vapply(counts, function(th) time_eval(s4, th)$seconds, 0),
                    one_marker = vapply(counts, function(th) time_eval(one, th)$seconds, 0))
  same <- all(vapply(counts, function(th) identical(evaluate(s4, th)$loglik, evaluate(s4, 1)$loglik), TRUE))
  saveRDS(list(seconds = tab, same = same), out)
} else {
  stop("unknown task ", task)
}
