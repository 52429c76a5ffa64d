// What a signal that ends the tool must not leave behind: the temporary
// names of outputs in the making. Every signal whose default action ends
// the process removes them first; SIGXFSZ is ignored instead, so that a
// write past a file-size limit fails ("file too large") for that one file
// and the batch goes on.
#pragma once

namespace cli {

// Sets up the handlers; signals that the caller ignores (nohup, a
// background job) stay ignored.
void InstallSignalCleanup();

// Until forgotten, the name `name` in the folder `dirFd` is removed if a
// signal ends the tool. Returns a slot for ForgetTemporary, or -1 when all
// slots are taken (then nothing is remembered).
int RememberTemporary(int dirFd, const char* name);
void ForgetTemporary(int slot);

}  // namespace cli
