// The parent's own program, whose flags the guard must leave as the parent set them.
int main()
{
    return 0;
}
