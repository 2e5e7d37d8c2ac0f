# Names OUTPUT as the target of the dependency file DEPFILE.
# glib-compile-resources names the XML description as the target of the
# dependency file it writes, while Ninja expects the generated source there;
# with the wrong name Ninja counts the source as out of date on every build.
file(READ "${DEPFILE}" rules)
string(REGEX REPLACE "^[^:]*:" "${OUTPUT}:" rules "${rules}")
file(WRITE "${DEPFILE}" "${rules}")
