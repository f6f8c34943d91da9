library(testthat)
library(peakgamma)

test_check("peakgamma")
