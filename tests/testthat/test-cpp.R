run_cpp_tests("peakgamma")
