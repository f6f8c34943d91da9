# likelihood_ratio() on the GlobalFiler example with the demo's settings and
# unseen = "each", Hd = victim + 3 and victim + 4 unknowns, 3 starts, all
# threads: a baseline revision (default the main branch) against the working
# tree, both built from git in this run, with the merged model's time in the
# same run.  Each fit in a fresh R process.
#
#   Rscript bench/lr-globalfiler.R [baseline-revision] [unknowns...]
source(file.path("bench", "builds.R"))
bench_assign(bench_args(baseline = bench_baselines[["fit"]], rest = c(3L, 4L)))
bench_assign(bench_compare(baseline))
for (u in rest) {
  base <- bench_measure(root, work, "run-lr-globalfiler.R", libs[["baseline"]], u)
  cur <- bench_measure(root, work, "run-lr-globalfiler.R", libs[["current"]], u)
  merged <- bench_measure(root, work, "run-lr-globalfiler.R", libs[["current"]], u, 3, "merge")
  cat(sprintf(paste0("Hd = victim + %d: baseline %.1f s, now %.1f s (ratio %.3f), merged model %.1f s ",
                     "(now / merged %.1f)\n  log-likelihood Hp %.6f -> %.6f, Hd %.6f -> %.6f; ",
                     "log10 LR %.4f -> %.4f\n"),
              u, base$seconds, cur$seconds, cur$seconds / base$seconds, merged$seconds,
              cur$seconds / merged$seconds, base$hp, cur$hp, base$hd, cur$hd,
              base$log10_lr, cur$log10_lr))
}
