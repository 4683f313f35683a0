// Lets a folder that has no sources yet still form a library.
