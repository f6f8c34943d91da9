# Evaluates the log-likelihood of the small shipped two-person profile at one
# parameter point, through the native entry point.
suppressPackageStartupMessages(library(peakgamma))

peaks <- read.csv(system.file("extdata", "small-peaks.csv", package = "peakgamma"),
                  colClasses = c("character", "integer", "character", "numeric"))
freqs <- read.csv(system.file("extdata", "small-frequencies.csv", package = "peakgamma"),
                  colClasses = c("character", "character", "numeric"))

markers <- lapply(unique(freqs$marker), function(name) {
  f <- freqs[freqs$marker == name, ]
  geno <- genotype_table(nrow(f))
  p <- peaks[peaks$marker == name, ]
  # Stutter goes one repeat down: allele n feeds allele n - 1 when listed.
  target <- match(as.character(as.numeric(f$allele) - 1), f$allele)
  list(freq = f$frequency, geno = geno, genoProb = hw_genotype_prob(f$frequency, geno),
       stutter = ifelse(is.na(target), 0L, target),
       peaks = list(data.frame(allele = match(p$allele, f$allele) - 1L,
                               height = p$height)))
})

param <- c(0.65, 1000, 0.25, 1, 0.05)  # w1, mean, CV, slope, stutter
args <- peakgamma:::pack_loglik_args(markers, n_contrib = 2, param = param,
                                     drop_in_prob = 0.05, drop_in_rate = 0.01,
                                     threshold = 50)
res <- peakgamma:::call_loglik_c(args)
cat("two unknown contributors, proportions 0.65 / 0.35, mean 1000, CV 0.25,",
    "stutter 0.05\n")
cat(sprintf("log-likelihood over %d markers: %.6f\n", length(markers), res$loglik))
