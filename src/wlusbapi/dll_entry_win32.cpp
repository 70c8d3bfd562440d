// The DLL's entry routine (DllEntryPoint; MinGW names it DllMain). Loading and unloading do nothing:
// the host stops the streams and closes the module before it unloads the library.
extern "C" int __stdcall DllMain(void * /*hinst*/, unsigned long /*reason*/, void * /*lpReserved*/) {
    return 1;
}
