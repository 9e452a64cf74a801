pictlink_fuzzer(fuzz_picture SOURCES fuzz_picture.cpp LIBS pictures)
