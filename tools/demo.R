# The GlobalFiler example, a lab export, from files to a likelihood ratio,
# with the lab's settings (kit, frequency database, thresholds per dye,
# drop-in, fst, stutter) from its lab configuration file
# (inst/extdata/globalfiler-lab.yaml): fits the prosecution hypothesis
# (victim + suspect + one unknown) and the defence hypothesis (victim + two
# unknowns), prints
# the fitted parameters, the log10 LR with its per-marker breakdown and the
# most probable genotypes of the unknown under Hp, and writes the
# electropherogram-style plot per marker and the view per dye; then the number
# of contributors table, the sensitivity of the LR, an investigative search of
# the shipped database (the stain without the suspect's reference) and the
# case report from the lab configuration, as HTML and PDF (when pandoc and,
# for the PDF, Chromium are installed).
#
#   Rscript tools/demo.R [plot.png] [report.html]
suppressPackageStartupMessages(library(peakgamma))
args <- commandArgs(TRUE)
out <- if (length(args) >= 1) args[1] else "demo-profile.png"
report_file <- if (length(args) >= 2) args[2] else "demo-report.html"
t0 <- proc.time()[["elapsed"]]

ex <- function(f) system.file("extdata", f, package = "peakgamma")
config <- read_lab_config(ex("globalfiler-lab.yaml"))
print(config)
cat("\n")
case <- read_case(peaks = ex("globalfiler-export-peaks.txt"),
                  references = ex("globalfiler-export-references.txt"), config = config)
print(case)

hp <- hypothesis(3, conditioned = c("victim", "suspect"), name = "Hp", config = config)
hd <- hypothesis(3, conditioned = "victim", name = "Hd", config = config)
cat("\n")
print(hp)
print(hd)

cat("\nfitting both hypotheses (3 starts each)...\n")
lr <- likelihood_ratio(case, hp, hd, starts = 3, seed = 1)

cat("\n")
print(lr$hp)
cat("\n")
print(lr$hd)

cat("\n")
print(lr)

cat("\nunder Hp:\n")
dec <- deconvolve(lr$hp, top = 3)
print(dec)

plot_profile(lr$hp, dec, file = out)
cat(sprintf("\nplot written to %s\n", out))
dyes_out <- sub("(\\.png)?$", "-dyes.png", out)
plot_dyes(lr$hp, dec, file = dyes_out)
cat(sprintf("view per dye written to %s\n", dyes_out))

cat("\nnumber of contributors under Hd (the victim and 1 to 3 unknowns):\n")
noc <- number_of_contributors(case, hd, contributors = 2:4, starts = 1)
print(noc)

cat("\nlower bound of the LR from the uncertainty of the parameters:\n")
bound <- lr_lower_bound(lr)
print(bound)

cat("\nsensitivity of the LR (fst and drop-in probability at the chosen number of",
    "contributors; one start per fit)...\n")
sens <- sensitivity(case, hp, hd, fst = c(0, 0.01, 0.03), drop_in_prob = c(0.01, 0.05),
                    contributors = noc$chosen)
print(sens)

cat("\ninvestigative search: the stain with the victim's reference only, Hd = victim + 2",
    "unknowns, against the shipped database of 102 people\n")
refs <- read_references(ex("globalfiler-export-references.txt"))
stain <- suppressMessages(read_case(ex("globalfiler-export-peaks.txt"),
                                    refs[refs$person == "victim", ], config = config))
hd_stain <- fit_hypothesis(stain, hd, starts = 3, seed = 1, progress = FALSE)
print(investigative_search(hd_stain, ex("globalfiler-database.csv"), top = 5))

if (requireNamespace("rmarkdown", quietly = TRUE) && rmarkdown::pandoc_available()) {
  # The HTML report and the same document as PDF, printed by Chromium. As
  # root the browser cannot run its sandbox; the page printed is the
  # package's own report of shipped data, so it runs without one there.
  root <- Sys.info()[["effective_user"]] == "root"
  pdf_file <- sub("(\\.html?)?$", ".pdf", report_file)
  info <- case_info(case = "Example 2026-001", item = "Item 1: swab of the handle",
                    laboratory = "Example laboratory", analyst = "A. Analyst",
                    reviewer = "R. Reviewer", date = format(Sys.Date()))
  report_args <- list(lr, report_file, frequencies_file = ex("norway-frequencies.csv"),
                      sensitivity = sens, contributors = noc, bound = bound,
                      title = "GlobalFiler example: victim, suspect and one unknown",
                      case_info = info, config = config, overwrite = TRUE)
  written <- tryCatch(
    do.call(case_report, c(report_args, list(format = c("html", "pdf"),
                                             browser_args = if (root) "--no-sandbox"))),
    error = function(e) e)
  if (inherits(written, "error")) {
    # Without a browser the HTML report is still written.
    cat(sprintf("\nno PDF report: %s\n", conditionMessage(written)))
    do.call(case_report, c(report_args, list(format = "html")))
  } else {
    cat(sprintf("\nPDF case report written to %s\n", pdf_file))
  }
  cat(sprintf("case report written to %s\n", report_file))
} else {
  cat("\nno case report: it needs pandoc, which is not installed\n")
}
cat(sprintf("demo finished in %.1f s\n", proc.time()[["elapsed"]] - t0))
