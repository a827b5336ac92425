// The floor: what starting and ending a C++ program costs, built like power.
int main() { return 0; }
