// A program that crashes. CTest runs it under Wine as it runs every test and expects it to fail: if a
// crash could end with status 0, a crashing test would pass.
int main() {
    __builtin_trap();
}
