# One build, one route, in a fresh R process:
#   Rscript bench/run-sensitivity.R <lib> <workers> <out.rds> [report]
# The README example (Identifiler, Hp victim + suspect, Hd victim + 2
# unknowns, fst 0.01): likelihood_ratio() with its defaults, then the default
# sensitivity grid of case_report() on a multisession plan of `workers`
# workers (1: one setting after another on all threads); with report = 1
# also case_report() on the same plan. Saves the seconds and the table.
source(file.path("bench", "builds.R"))
bench_assign(bench_task(report = 0L))
workers <- as.integer(task)
ex <- function(f) system.file("extdata", f, package = "peakgamma")
case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
                  ex("identifiler-frequencies.csv"))
hp <- hypothesis(3, c("victim", "suspect"), fst = 0.01, name = "Hp")
hd <- hypothesis(3, "victim", fst = 0.01, name = "Hd")
elapsed <- function(expr) system.time(expr)[["elapsed"]]
lr_seconds <- elapsed(lr <- suppressMessages(likelihood_ratio(case, hp, hd, progress = FALSE)))
if (workers > 1) future::plan(future::multisession, workers = workers)
quiet <- function(expr) suppressMessages(withCallingHandlers(expr, progression = function(p) NULL))
grid_seconds <- elapsed(table <- quiet(peakgamma:::report_sensitivity(lr, NULL)))
report_seconds <- NA_real_
if (report == 1 && rmarkdown::pandoc_available()) {
  report_seconds <- elapsed(quiet(case_report(lr, tempfile(fileext = ".html"))))
}
future::plan(future::sequential)
saveRDS(list(lr_seconds = lr_seconds, grid_seconds = grid_seconds,
             report_seconds = report_seconds, log10_lr = lr$log10_lr,
             table = as.data.frame(table)), out)
