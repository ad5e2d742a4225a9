/* A test library without a start entry. */
int qelTestPluginOther(void) { return 42; }
