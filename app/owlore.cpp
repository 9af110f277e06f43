// Placeholder start program; replaced by the window host work.
int main() { return 0; }
