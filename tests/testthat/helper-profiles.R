# Small profiles for calling the native entry point through .C.

pack_loglik_args <- peakgamma:::pack_loglik_args
call_loglik_c <- peakgamma:::call_loglik_c

# A marker with every unordered genotype and Hardy-Weinberg probabilities.
hw_marker <- function(freq, peaks = list(), stutter = NULL, size = NULL,
                      count = NULL, total = NULL) {
  geno <- genotype_table(length(freq))
  list(freq = freq, geno = geno, genoProb = hw_genotype_prob(freq, geno),
       stutter = stutter, size = size, peaks = peaks, count = count,
       total = total)
}

peaks_df <- function(allele = integer(0), height = numeric(0)) {
  data.frame(allele = as.integer(allele), height = as.double(height))
}

# Log-likelihood from .C for a packed argument list.
native_loglik <- function(args) call_loglik_c(args)$loglik

# Direct-encoding parameter vector: nC - 1 proportions, then mu, sigma,
# beta, xi.
direct_param <- function(w, mu = 1, sigma = 1, beta = 1, xi = 0) {
  c(head(w, -1), mu, sigma, beta, xi)
}
