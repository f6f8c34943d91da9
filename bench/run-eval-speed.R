# One build, one task of bench/eval-speed.R, in a fresh R process:
#   Rscript bench/run-eval-speed.R <lib> <task> <out.rds> [seconds]
# Tasks, one evaluation on one thread each:
#   gf-<u>  the GlobalFiler example with the demo's settings (thresholds per
#           dye, drop-in 0.05/0.01, fst 0.01, stutter_alleles = TRUE,
#           unseen = "each"), the victim and u unknowns, at a fixed point
#   S4, S5  bench-allelesum.R's five- and six-unknown profiles
# Saves list(seconds = the fastest evaluation, loglik = per marker).
source(file.path("bench", "builds.R"))
bench_assign(bench_task(seconds = 3))
source(file.path("bench", "scenarios.R"))
Sys.setenv(OPENBLAS_NUM_THREADS = "1", OMP_NUM_THREADS = "1")

globalfiler_args <- function(n_unknown) {
  ex <- function(f) system.file("extdata", f, package = "peakgamma")
  case <- suppressMessages(read_case(ex("globalfiler-export-peaks.txt"),
                                     ex("globalfiler-export-references.txt"),
                                     frequencies = "norway", kit = "GlobalFiler", unseen = "each"))
  hd <- hypothesis(n_unknown + 1, conditioned = "victim", fst = 0.01, stutter_alleles = TRUE,
                   threshold = c(blue = 50, green = 50, yellow = 60, red = 60, purple = 50),
                   drop_in_prob = 0.05, drop_in_rate = 0.01)
  model <- build_model(case, hd)
  # The victim at 0.3, the unknowns sharing the rest in decreasing shares;
  # back stutter only.
  share <- rev(seq_len(n_unknown))
  w <- c(0.3, 0.7 * share / sum(share))
  n_other <- max(0, length(model$args$param) - length(w) - 4)
  model$args$param <- c(head(w, -1), 1500, 0.22, 0.997, 0.06, rep(0, n_other))
  model$args
}

args <- if (startsWith(task, "gf-")) globalfiler_args(as.integer(sub("gf-", "", task))) else
  switch(task, S4 = allelesum_scenario(0, 5), S5 = allelesum_scenario(0, 6), stop("unknown task ", task))
evaluate <- function() peakgamma:::profile_loglik_call(args, "auto", threads = 1)
first <- evaluate()
# Batches of evaluations of at least 0.1 s each, for `seconds`; the
# fastest batch's time per evaluation counts.  The process's CPU time: on a
# shared machine the elapsed time also counts the waits for a core.
now <- function() sum(proc.time()[c("user.self", "sys.self")])
best <- Inf
start <- now()
repeat {
  n <- 0L
  t0 <- now()
  repeat {
    evaluate()
    n <- n + 1L
    if (now() - t0 >= 0.1) break
  }
  best <- min(best, (now() - t0) / n)
  if (now() - start >= seconds) break
}
saveRDS(list(seconds = best, loglik = first$loglik), out)
