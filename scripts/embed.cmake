# Turns a text file into a C++ raw string literal that an #include can take.
file(READ ${IN} content)
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUT} "R\"zensql(${content})zensql\"\n")
