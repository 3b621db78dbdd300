// Lets a library configure before its first source file exists.
