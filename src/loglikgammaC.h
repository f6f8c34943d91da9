// The entry point R calls through .C: adds the log-likelihood of a profile at
// one parameter point to *loglik and writes the decoded parameters back into
// param.  All arguments are pointers, as .C passes them; ?loglikgammaC in R
// documents each one.  Any error becomes an R error, raised only after every
// C++ object of the call has been released.
#ifndef PEAKGAMMA_LOGLIKGAMMAC_H
#define PEAKGAMMA_LOGLIKGAMMAC_H

extern "C" void loglikgammaC(double* loglik, double* param, int* nParam, int* nC,
                             int* nCond, int* nM, int* nR, int* nPeak,
                             double* peakHeight, unsigned int* peakAllele,
                             int* peakStart, unsigned int* stutterIdx, int* nA,
                             int* alleleStart, unsigned int* genoAllele, int* nG,
                             int* genoProbStart, int* genoStart, double* genoProb,
                             double* alleleFreq, double* dropInProb, int* knownGeno,
                             double* threshold, double* fst, int* alleleCount,
                             int* nAlleleCount, double* dropInRate, double* alleleSize,
                             int* transformed);

#endif
