// Linked into the test programs that load Mesa's software driver.
//
// The driver's shader compiler (libLLVM, opened by the driver at run time) keeps thread-local data, which
// glibc puts in a block from malloc the first time a thread touches it. g++ 12's sanitiser runtime, on
// seeing that first access, guesses the block's bounds: whenever the block starts 16 bytes into a page it
// takes the 16 bytes in front of it for the header that older glibc versions wrote there. Our glibc writes no
// such header, so it reads AddressSanitizer's own chunk header instead, records a wild range, and the leak
// check at exit dies scanning it ("Tracer caught signal 11"): a crash after every test has passed, on
// whichever run the allocator happens to hand out such an address.
//
// Without that bookkeeping the block is still scanned: the leak checker counts whatever the dynamic
// linker allocates (thread-local blocks among them) as reachable and follows the pointers inside, and
// static thread-local storage, the stacks, globals and the heap are scanned as before. Leaks of ours are
// reported just the same.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
