// vantrel-cli: the engines from a terminal.
int main() { return 0; }
