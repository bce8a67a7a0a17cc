// Program entry; the body lives in the app library.
int main() { return 0; }
