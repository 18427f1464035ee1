/* A program that does nothing: what starting a process costs at the least,
   for korvath-cli --version to be measured against. */
int main(void)
{
    return 0;
}
