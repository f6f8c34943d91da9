# One build, one fit, in a fresh R process:
#   Rscript bench/run-fit.R <lib> <unknowns> <out.rds> [starts]
# A fit of the example case (stutter_alleles = TRUE, victim and `unknowns`
# unknown contributors, default starts and standard errors, all threads),
# counting the parameter points evaluated and the native calls that
# evaluated them; saves what it saw.
source(file.path("bench", "builds.R"))
bench_assign(bench_task(starts = 3L))
unknowns <- as.integer(task)
ns <- asNamespace("peakgamma")
count <- new.env()
count$points <- 0
count$calls <- 0
# Every point goes through the single-point call, or (in builds that have
# it) through the batch of several points.
counting <- function(what, tracer) {
  invisible(utils::capture.output(suppressMessages(
    trace(what, tracer, where = ns, print = FALSE))))
}
counting("profile_loglik_call", quote({
  count$points <- count$points + 1
  count$calls <- count$calls + 1
}))
if (exists("profile_loglik_points", envir = ns)) {
  counting("profile_loglik_points", quote({
    count$points <- count$points + NCOL(params)
    count$calls <- count$calls + 1
  }))
}
ex <- function(f) system.file("extdata", f, package = "peakgamma")
# The merged allele model by default, which every build has, so that the
# builds fit the same model; FIT_UNSEEN=each the exact one, where the build
# has it.
unseen <- Sys.getenv("FIT_UNSEEN", "merge")
case <- do.call(read_case, c(list(ex("example-peaks.csv"), ex("example-references.csv"),
                                  ex("identifiler-frequencies.csv")),
                             if ("unseen" %in% names(formals(read_case))) list(unseen = unseen)))
model <- build_model(case, hypothesis(1 + unknowns, "victim", stutter_alleles = TRUE))
seconds <- system.time(fit <- fit_hypothesis(model, starts = starts,
                                             progress = FALSE))[["elapsed"]]
saveRDS(list(seconds = seconds, loglik = fit$loglik, starts = fit$starts,
             estimate = unlist(fit$estimate), se = unlist(fit$se),
             points = count$points, calls = count$calls), out)
