# The benchmarks' example scenario: the shipped example case with
# stutter_alleles = TRUE and fst 0.01, the victim and `n_unknown` unknown
# contributors, at a fixed parameter point (the victim at 0.3, the unknowns
# sharing the rest in decreasing shares). One definition, so that
# run-chains.R and run-fast.R time the same evaluation. Returns the model of
# the build in `lib`, its packed arguments (`$args`) at that point. The merged allele model,
# which every build has, so that a build and its baseline time the same model.
example_victim_args <- function(n_unknown, lib) {
  ex <- function(f) system.file("extdata", f, package = "peakgamma", lib.loc = lib)
  case <- do.call(read_case, c(list(ex("example-peaks.csv"), ex("example-references.csv"),
                                    ex("identifiler-frequencies.csv")),
                               if ("unseen" %in% names(formals(read_case))) list(unseen = "merge")))
  model <- build_model(case, hypothesis(n_unknown + 1, "victim", fst = 0.01,
                                        stutter_alleles = TRUE))
  share <- rev(seq_len(n_unknown))
  w <- c(0.3, 0.7 * share / sum(share))
  model$args$param <- c(head(w, -1), 1500, 0.22, 0.997, 0.06)
  model
}
