// Where the system may look for the libraries a program (or the system code it calls) loads by name.
#pragma once

enum class LibraryFolders {
    SystemOnly,                // the system's own library folder
    SystemAndProgramFolder,    // that, and the folder the program file lies in
};

// Narrows the folders searched for every library loaded by name from now on, so a file
// planted beside the program (a downloaded program's folder is the user's downloads)
// or in the current folder is never loaded in place of a system library. Called as the
// first statement of a program. Systems whose loader never searches those folders for
// libraries loaded at run time have nothing to do.
void RestrictLibrarySearch(LibraryFolders folders);
