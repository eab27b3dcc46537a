import 'modern-normalize/modern-normalize.css';
import './styles/global.css';
import { boot } from './boot';

void boot();
