/* The cheapest possible process, to compare start-up against. */
int main(void) { return 0; }
