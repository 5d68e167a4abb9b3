// The built-in table of common sub-commands and options with a short description each, keyed by
// a command or by a command with its first sub-command. Each command's rows are one text of
// "token | description" lines; the descriptions are shown through the translation table.

export interface SpecRow {
  t: string;
  d: string;
}

/** The rows of one command's text: lines with exactly one "|", both halves trimmed. */
export function specRows(text: string): SpecRow[] {
  const rows: SpecRow[] = [];
  for (const line of text.split('\n')) {
    const parts = line.split('|');
    if (parts.length !== 2) continue;
    const t = parts[0].trim();
    const d = parts[1].trim();
    if (t && d) rows.push({ t, d });
  }
  return rows;
}

const TEXTS: readonly (readonly [string, string])[] = [
  ['systemctl', `
    status | стан служби
    restart | перезапустити службу
    start | запустити службу
    stop | зупинити службу
    reload | перечитати налаштування служби
    enable --now | увімкнути й запустити
    disable --now | вимкнути й зупинити
    daemon-reload | перечитати файли служб
    list-units --failed | служби з помилками
    is-active | чи працює служба`],
  ['journalctl', `
    -u | журнал служби
    -f | стежити за новими записами
    -n 100 | останні 100 рядків
    -b | від останнього запуску
    -p err | лише помилки
    --since today | записи за сьогодні
    --disk-usage | місце, зайняте журналом
    --vacuum-time=7d | лишити лише 7 днів`],
  ['docker', `
    ps -a | усі контейнери
    exec -it | shell у контейнері
    logs -f | стежити за логами
    images | список образів
    pull | завантажити образ
    run -d | запустити контейнер у фоні
    restart | перезапустити контейнер
    stop | зупинити контейнер
    system prune | прибрати невикористане
    compose | керування Compose-проєктом`],
  ['docker compose', `
    up -d | запустити у фоні
    down | зупинити й видалити
    ps | стан сервісів
    logs -f | стежити за логами
    pull | оновити образи
    restart | перезапустити сервіси
    build | зібрати образи
    exec | команда в сервісі`],
  ['docker-compose', `
    up -d | запустити у фоні
    down | зупинити й видалити
    ps | стан сервісів
    logs -f | стежити за логами
    pull | оновити образи
    restart | перезапустити сервіси`],
  ['git', `
    status | стан робочої копії
    log --oneline -20 | останні коміти
    diff | незакомічені зміни
    add | додати до коміту
    commit -m | коміт із повідомленням
    pull | отримати й злити зміни
    push | надіслати коміти
    checkout | перейти на гілку
    branch -a | усі гілки
    stash | відкласти зміни
    reset --hard | скинути всі зміни`],
  ['apt', `
    update | оновити списки пакетів
    upgrade | оновити пакети
    install | встановити пакет
    remove | видалити пакет
    autoremove | прибрати непотрібні пакети
    search | шукати пакет
    list --upgradable | пакети з оновленнями`],
  ['apt-get', `
    update | оновити списки пакетів
    upgrade | оновити пакети
    install -y | встановити без запитань
    remove | видалити пакет
    purge | видалити разом із налаштуваннями
    autoremove | прибрати непотрібні пакети`],
  ['dnf', `
    check-update | перевірити оновлення
    upgrade | оновити пакети
    install | встановити пакет
    remove | видалити пакет
    search | шукати пакет`],
  ['ip', `
    a | адреси інтерфейсів
    r | таблиця маршрутів
    link | мережеві інтерфейси
    neigh | сусіди (ARP)
    -br a | адреси коротко`],
  ['ss', `
    -tlnp | TCP-порти, що слухають
    -ulnp | UDP-порти, що слухають
    -tanp | усі TCP-з'єднання
    -s | зведена статистика`],
  ['tar', `
    -xzf | розпакувати .tar.gz
    -czf | запакувати в .tar.gz
    -tzf | переглянути вміст .tar.gz
    -xJf | розпакувати .tar.xz
    -xf | розпакувати архів`],
  ['ls', `
    -la | усі файли докладно
    -lh | розміри для людей
    -lt | за часом зміни
    -lS | за розміром
    -R | рекурсивно
    -1 | по одному в рядку`],
  ['df', `
    -h | розміри для людей
    -i | вільні inode
    -T | з типом файлової системи`],
  ['du', `
    -sh | загальний розмір
    -h --max-depth=1 | розмір кожної теки
    -ah | усі файли з розмірами
    -c | з підсумком`],
  ['tail', `
    -f | стежити за файлом
    -n 100 | останні 100 рядків
    -F | стежити й після ротації`],
  ['head', `
    -n 20 | перші 20 рядків
    -c 1K | перший кілобайт
    -q | без заголовків файлів`],
  ['grep', `
    -r | рекурсивно
    -i | без урахування регістру
    -v | рядки БЕЗ збігу
    -n | з номерами рядків
    -E | розширені регулярні вирази
    -l | лише імена файлів
    -c | кількість збігів`],
  ['find', `
    -name | за ім'ям
    -iname | за ім'ям без урахування регістру
    -type f | лише файли
    -type d | лише теки
    -mtime -1 | змінені за добу
    -size +100M | більші за 100 МБ
    -delete | видалити знайдене`],
  ['ps', `
    aux | усі процеси
    aux --sort=-%mem | за використанням пам'яті
    -ef | усі процеси, повний формат`],
  ['free', `
    -h | розміри для людей
    -m | у мегабайтах
    -s 2 | оновлювати кожні 2 с`],
  ['chmod', `
    755 | rwxr-xr-x
    644 | rw-r--r--
    600 | rw-------
    +x | зробити виконуваним
    -R | рекурсивно`],
  ['chown', `
    www-data:www-data | власник — веб-сервер
    root:root | власник — root
    -R | рекурсивно`],
  ['rsync', `
    -avz | архів зі стисненням
    -avz --progress | архів із поступом
    --delete | видалити зайве в цілі
    -n | пробний прогін
    -e ssh | через SSH`],
  ['kubectl', `
    get pods -A | поди всіх просторів
    get pods | поди
    get svc | сервіси
    describe pod | опис пода
    logs -f | стежити за логами
    apply -f | застосувати маніфест
    exec -it | shell у поді
    rollout restart | перезапустити розгортання`],
  ['ufw', `
    status verbose | докладний стан
    status numbered | правила з номерами
    allow | дозволити порт
    deny | заборонити порт
    delete | видалити правило
    enable | увімкнути брандмауер`],
  ['nginx', `
    -t | перевірити налаштування
    -s reload | перечитати налаштування
    -T | показати всі налаштування`],
  ['crontab', `
    -l | показати завдання
    -e | редагувати завдання
    -r | видалити всі завдання`],
  ['ssh-keygen', `
    -R | забути ключ сервера
    -t ed25519 | новий ключ Ed25519
    -l -f | відбиток ключа
    -y -f | відкритий ключ із закритого
    -p -f | змінити пароль ключа`],
  ['certbot', `
    certificates | список сертифікатів
    renew | поновити сертифікати
    renew --dry-run | перевірити поновлення
    --nginx -d | сертифікат для nginx`],
  ['tmux', `
    new -A -s | приєднатися або створити сесію
    new -s | нова сесія
    ls | список сесій
    attach -t | приєднатися до сесії
    kill-session -t | закрити сесію
    kill-server | закрити всі сесії`],
  ['fail2ban-client', `
    status | стан в'язниць
    status sshd | стан захисту SSH
    set sshd unbanip | розблокувати IP
    reload | перечитати налаштування`],
  ['pm2', `
    list | список процесів
    logs | журнали процесів
    reload | перезапустити без простою
    restart | перезапустити процес
    monit | монітор ресурсів
    save | зберегти список процесів`],
];

export const COMMAND_SPECS: ReadonlyMap<string, readonly SpecRow[]> = new Map(
  TEXTS.map(([key, text]) => [key, specRows(text)]),
);
