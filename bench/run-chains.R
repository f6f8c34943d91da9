# One build, one scenario of bench/bench-chains.R, in a fresh R process:
#   Rscript bench/run-chains.R <lib> <unknowns> <out.rds> [min_seconds]
# The example case with stutter_alleles = TRUE, the victim and <unknowns>
# unknown contributors; times one evaluation on one thread, then on every
# core, and saves what it saw before and after each (so a run stopped by a
# time limit keeps what it had).  An evaluation that takes min_seconds or more is timed
# once; shorter ones are repeated for min_seconds after a first call.
source(file.path("bench", "builds.R"))
bench_assign(bench_task(min_seconds = 2))
n_unknown <- as.integer(task)
source(file.path("bench", "example-scenario.R"))
model <- example_victim_args(n_unknown, lib)
args <- model$args

now <- function() proc.time()[["elapsed"]]
evaluate <- function(threads) peakgamma:::profile_loglik_call(args, "auto", threads = threads)
time_eval <- function(threads) {
  start <- now()
  first <- evaluate(threads)
  elapsed <- now() - start
  if (elapsed >= min_seconds) return(list(result = first, seconds = elapsed))
  n <- 0L
  start <- now()
  repeat {
    evaluate(threads)
    n <- n + 1L
    elapsed <- now() - start
    if (elapsed >= min_seconds) break
  }
  list(result = first, seconds = elapsed / n)
}
# Saved before each timing with the time it starts at (seconds since this
# process started), so that a stopped run still bounds the timing it was in.
seen <- list(markers = names(model$markers), cores = parallel::detectCores(),
             one = NA, all = NA, started = c(one = now(), all = NA))
saveRDS(seen, out)
one <- time_eval(1)
seen$loglik <- one$result$loglik
seen$engine <- one$result$engine
seen$one <- one$seconds
seen$started[["all"]] <- now()
saveRDS(seen, out)
seen$all <- time_eval(seen$cores)$seconds
saveRDS(seen, out)
